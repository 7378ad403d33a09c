// The operating-system services Velmora uses, in DOS terms: files, the clock, the
// output devices and the test seam beneath the files. Everything above this folder
// includes this header only.
#pragma once

#include "platform/clock.h"
#include "platform/devices.h"
#include "platform/dos_files.h"
#include "platform/faults.h"
#include "platform/printer.h"
