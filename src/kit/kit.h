// The text-mode UI kit: the 80 x 25 cell buffer, colour sets, windows, command
// processors and command windows, menus, entry forms, date and time pictures, the help
// window and the idle cover.
// Screens include this header only; the terminal back end (kit/term/terminal.h) is
// for the program's start-up, the headless console (kit/testing/headless.h) for tests.
#pragma once

#include "kit/colors.h"
#include "kit/command_window.h"
#include "kit/commands.h"
#include "kit/console.h"
#include "kit/cp437.h"
#include "kit/datetime.h"
#include "kit/entry_form.h"
#include "kit/help_window.h"
#include "kit/idle_cover.h"
#include "kit/keys.h"
#include "kit/menu.h"
#include "kit/screen.h"
#include "kit/window.h"
