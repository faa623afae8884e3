// The module: its identity, its load and unload steps and the user count.
#ifndef TARNEL_FRAME_MODULE_H
#define TARNEL_FRAME_MODULE_H

#include <cstdint>

namespace tarnel::frame {

inline constexpr char kModuleName[] = "TARNEL";
inline constexpr char kModuleDescription[] = "TARNEL 3.0 Support Library";

// The load steps, in order: the local heap, the user count at 0, then the
// load-time initialisation. Returns the load's result: 1, or 0 when the
// local heap could not be set up (nothing after it runs).
int16_t Load();

// Releases what the load attached. Runs when the library is unloaded.
void Unload();

// Whether the last Load() succeeded.
bool Loaded();

// The load-time initialisation. Its arguments are those a loader hands a
// library; none is read afterwards. Returns 1, which makes the load succeed.
int16_t LibMain(uint16_t instance, uint16_t data_segment, uint16_t heap_size, const char* command_line);

// Called by WEP with WEP's argument; returns 1.
int16_t ExitHook(int16_t exit_code);

}  // namespace tarnel::frame

#endif  // TARNEL_FRAME_MODULE_H
