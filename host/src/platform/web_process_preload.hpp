// WebKit's helper processes (the network process and each view's web process) link the same speech voice library the
// host names first among its own (cmake/LookupScope.cmake): in their scope it comes some 58 objects deep, and its
// 31,000 relocations against its own symbols are each looked up through every object before it, some 10 to 20 ms of
// each helper's start. The helpers inherit the host's environment, so the library is preloaded there: it then comes
// right after the executable (its own dependencies earlier than before as well), and no symbol that the helpers'
// objects export changes the object that defines it first (checked over all 107,684 of them for both helpers when
// this was written), so every symbol binds where it did before. The set of loaded objects is unchanged as well.
#pragma once

#include <gio/gio.h>

namespace brelm {

// Sets LD_PRELOAD to the voice library this process loaded, while it has one thread (before GTK starts). Nothing is
// set when the process has no such library, or when LD_PRELOAD is set already (a list the user set is left as it is).
void preload_voice_library_in_web_processes();

// Whether preload_voice_library_in_web_processes set LD_PRELOAD.
bool web_process_preload_set();
// Takes LD_PRELOAD, when preload_voice_library_in_web_processes set it, out of the environment that a launch of
// another program (a browser, the file manager) through `context` carries: it is for WebKit's helpers alone.
void leave_out_web_process_preload(GAppLaunchContext* context);

}  // namespace brelm
