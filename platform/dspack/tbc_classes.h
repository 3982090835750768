// The filter base classes in one include.
#pragma once

#include "tbc_base_filter.h"
#include "tbc_base_pin.h"
#include "tbc_base_renderer.h"
#include "tbc_class_factory.h"
#include "tbc_input_pin.h"
#include "tbc_media_sample.h"
#include "tbc_media_type.h"
#include "tbc_mem_allocator.h"
#include "tbc_output_pin.h"
#include "tbc_pos_pass_thru.h"
#include "tbc_system_clock.h"
#include "tbc_trans_in_place_filter.h"
#include "tbc_transform_filter.h"
#include "tbc_unknown.h"
