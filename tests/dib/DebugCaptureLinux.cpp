// The stand-in's debugger output: a listener receives each line as passed.
#include <unistd.h>

#include "DIBTestSupport.h"
#include "platform/DebugOutput.h"

DebugLineCapture::DebugLineCapture() { SetDebugOutputListener(&Listen, this); }

DebugLineCapture::~DebugLineCapture() { SetDebugOutputListener(nullptr, nullptr); }

unsigned long TestProcessId() { return static_cast<unsigned long>(::getpid()); }
