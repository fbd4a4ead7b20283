// The entry points leave the shared object by name, with C linkage; everything else stays hidden.
#pragma once

#define IDP_EXPORT extern "C" __attribute__((visibility("default")))
