// What the fuzzer and the regression replay do with one input: everything a host does with an
// in-memory image, through the module's exports only, checking what the host is promised.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>

class TestModule;

// The module, loaded and initialised on the first call and never unloaded, so that a leak report
// at exit can still name its functions (unloading is the host tests' concern). Null, with the
// reason in error, when it cannot be loaded or initialised.
const TestModule* ResidentModule(std::string& error);

// Opens the bytes as an image, asks for both kinds of information, decodes the page under both
// scale rules, frees every block handed out and closes the image. The module must be loaded and
// initialised. Returns what the module did wrong, or an empty text when it kept every promise
// checked here; sanitiser faults end the process instead.
std::string DriveExports(const TestModule& module, const std::uint8_t* data, std::size_t size);
