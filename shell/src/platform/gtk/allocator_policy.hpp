#pragma once

namespace vorlane::gtk {

// How the shell's process uses glibc's allocator, so that weeks of sounds do
// not leave it holding memory it no longer uses.
//
// Every thread that allocates gets an arena of its own, up to eight per core,
// and an arena keeps what was freed in it. The sound path runs on many short
// lived pool threads (decoding, speech, GStreamer's streaming threads), so an
// afternoon of calls spread its buffers over a dozen arenas that each kept a
// few megabytes: 35 MB in the first hour, never given back. glibc also raises
// its threshold for giving a large block its own mapping each time such a
// block is freed, after which a sentence's samples (about a megabyte) stay in
// an arena too.
//
// Call once at the start of the process, before any thread other than the
// main one exists.
void limit_allocator_growth();

// Gives the system back what the allocator holds free, in every arena. Cheap
// enough for the moment the audio output closes after a call.
void return_free_memory();

}  // namespace vorlane::gtk
