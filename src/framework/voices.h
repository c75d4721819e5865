#pragma once

namespace wyk::fw {

// When the shell runs with the voice stand-ins (voice_stubs/voice_stub.h), WebKit's network and web
// processes are started with them too: their folder goes first on the library path the shell passes on.
// Programs that use the voices themselves get the same libraries, which behave as the real ones.
void share_voice_stubs();

}  // namespace wyk::fw
