// The stand-in's store for one test: a fresh, empty config folder.
#pragma once
#include "StoreFolder.h"

using RegistryScratch = StoreFolder;
