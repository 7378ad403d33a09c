/*
 * Registers no key commands; linking it beside exec_keys.cc defines AddKeyCommands twice.
 */
#include "tools/velmora-db/exec.h"

namespace velmora::db {
void AddKeyCommands(CommandTable&) {}
}  // namespace velmora::db
