#pragma once
// Durable whole-file replacement in three steps:
//
//   CreateTemporary  make target + ".tmp" as a new, private file (a stale one left by a crash
//                    is removed first, so nothing of it survives: no mode, owner or hard link);
//   WriteTemporary   write all bytes to it and flush them to the disk;
//   Replace          move it over the target, replacing an existing file, and make the move
//                    itself durable (on POSIX: rename, then flush the directory).
//
// On any failure the temporary file is removed and the target is left as it was, except when
// only the final flush of the move fails: the target then already holds the new bytes, but
// the replacement is not known to be durable and is reported as a failed Replace.

#include <cstddef>
#include <functional>
#include <string>

namespace kestrova {

// The step that failed; None after a success.
enum class AtomicWriteStep { None, CreateTemporary, WriteTemporary, Replace };

// On failure returns false, sets errorCode to the platform's error number (errno here, the
// last-error code on Windows) and failedStep to the step it came from. A path that names no
// usable target (empty) fails at CreateTemporary.
bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode,
                           AtomicWriteStep& failedStep);
// The same, for callers that word every failure alike.
bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode);

// Reads a whole file of at most maxBytes (larger files fail with EFBIG). Sets notFound when
// the file does not exist. On failure bytes is empty and errorCode holds the platform's error
// number (errno, or the last-error code on Windows).
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode);

// The part of a whole-file read that failed; None after a success. Callers word their
// messages by it rather than by the error number, whose values differ between editions
// (a Windows error number can equal an unrelated errno value).
enum class ReadFailure { None, Open, TooLarge, Read };
// The same, also telling which part failed: Open (a missing file included), TooLarge (more
// than maxBytes) or Read (the content could not be read completely).
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode,
                   ReadFailure& failure);

// Test seam: when set, called with the target path before each replacement's Replace step;
// returning false makes that replacement fail there (after the temporary file was written)
// with EIO. An empty function removes the hook.
void setAtomicWriteFaultHook(std::function<bool(const std::string& path)> hook);

// Test seam: when set, called with the target path before each of the three steps; returning
// false makes that step fail with EIO, cleaning up as a real failure of the step would.
// Independent of the hook above; an empty function removes it.
void setAtomicWriteStepFaultHook(std::function<bool(const std::string& path, AtomicWriteStep step)> hook);

}  // namespace kestrova
