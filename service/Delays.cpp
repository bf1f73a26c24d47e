/*
 * Defines the one shared set of waits, holding the header's defaults.
 */
#include "service/Delays.h"

TDelays Delays;
