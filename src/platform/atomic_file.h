#pragma once
// Durable whole-file replacement: write target + ".tmp" (mode 0600), fsync, rename over the
// target, fsync the directory. On any failure the temporary file is removed and the target
// is left as it was, except when only the final flush of the directory fails: the target
// then already holds the new bytes, but the replacement is not known to be durable and is
// reported as failed.

#include <cstddef>
#include <functional>
#include <string>

namespace kestrova {

// On failure returns false and sets errorCode to the errno value.
bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode);

// Reads a whole file of at most maxBytes (larger files fail with EFBIG). Sets notFound when
// the file does not exist. On failure bytes is empty and errorCode holds the errno value.
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound, int& errorCode);

// Test seam: when set, called with the target path before each replacement; returning
// false makes that replacement fail (after the temporary file was written) with EIO.
// An empty function removes the hook.
void setAtomicWriteFaultHook(std::function<bool(const std::string& path)> hook);

}  // namespace kestrova
