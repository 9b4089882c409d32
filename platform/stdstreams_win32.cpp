/*
 * An empty body lets shared code call this without a platform test.
 */
#include "platform/stdstreams.h"

void GuardStandardStreams() {}
