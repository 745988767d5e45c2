// What the fuzz harnesses share: a scratch folder for the files the library reads and
// writes by name, property checks that end the run loudly, and an independent libjpeg
// decode to check that a written output is a JPEG.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

namespace fuzzsupport {

// A per-process folder in memory-backed storage, removed with its files when the
// process ends normally.
const std::string& WorkDir();
// Writes bytes to name inside WorkDir() and gives the file's path.
std::string WriteInput(const std::string& name, const uint8_t* data, size_t size);
// The whole file; empty when it cannot be read.
std::string ReadFile(const std::string& path);

// Reports a broken property with the harness's text and aborts, so that libFuzzer
// (or the regression driver's test) sees a crash.
void Check(bool holds, const char* property);

enum class Decode { Ok, Failed, TooLarge };
// Decodes bytes with libjpeg directly (not through the codec under test), warnings
// ignored. Frames above maxPixels and streams of more than 1000 scans are not
// decoded (TooLarge); width and height are set whenever the header was read.
Decode DecodeJpeg(const std::string& bytes, uint64_t maxPixels, int& width, int& height);
// A valid 8x8 grey baseline JPEG stream, made once.
const std::string& TinyJpeg();

} // namespace fuzzsupport
