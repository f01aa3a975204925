#pragma once
// Durable whole-file replacement: write target + ".tmp" (mode 0600), fsync, rename over the
// target, fsync the directory. On any failure the temporary file is removed and the target
// is left as it was.

#include <functional>
#include <string>

namespace kestrova {

bool replaceFileAtomically(const std::string& path, const std::string& bytes, int& errorCode);

// Reads a whole file of at most maxBytes. Sets notFound when the file does not exist.
bool readWholeFile(const std::string& path, std::size_t maxBytes, std::string& bytes, bool& notFound,
                   int& errorCode);

// Test seam: when set, called with the target path before each replacement; returning
// false makes that replacement fail (after the temporary file was written) with EIO.
void setAtomicWriteFaultHook(std::function<bool(const std::string& path)> hook);

}  // namespace kestrova
