/*
 * Delegates the unit's whole start-up to registering one filter template.
 */
#include "filters_unit.h"

#include "video_delay_filter.h"

void FiltersUnitInitialize() { RegisterVideoDelayTemplate(); }
