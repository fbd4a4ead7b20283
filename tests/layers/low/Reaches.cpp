// Reaches up a layer: the check must name this line.
#include "low/Low.h"
#include "high/High.h"
