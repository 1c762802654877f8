// Where WebKitGTK (2.50, as Debian ships it) falls short of what the shell
// needs, and what the shell does in its place. Every workaround of the shell
// is declared here, each with the fault it avoids and the condition under
// which it can go; the code elsewhere only calls these.
#pragma once

#include <gio/gio.h>
#include <webkit2/webkit2.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace ferngrove::shell::webkit_workarounds {

// --- ArrayBuffers do not survive a script message -------------------------
// The message channel between a page and the native side turns ArrayBuffers
// and typed arrays into plain objects (a typed array becomes a dictionary
// keyed by index), so a bytes body cannot travel as a message. The bridge's
// relay sends a bytes call as a POST of the ArrayBuffer to kIpcBytesPath of
// the app origin instead, keyed by its webview (api_scripts.hpp; taken in
// ipc.cpp).
// Can go when a message carrying an ArrayBuffer arrives as one
// (jsc_value_is_array_buffer true in the handler): the relay then posts the
// buffer with the call, and the bytes path and its key go.
//
// True for a request shaped as a bytes call (the path and the method); the
// key decides whether it is one.
bool is_bytes_call_shape(WebKitURISchemeRequest* request);

// --- Reading a Blob request body crashes ---------------------------------
// webkit_uri_scheme_request_get_http_body() on a request whose body is a
// Blob (a page's fetch or form of one to a custom scheme) crashes WebKitGTK.
// So the shell never reads the body of a custom-scheme request, except for
// bytes calls: only the relay knows their key, and it always sends an
// ArrayBuffer.
// Can go when a Blob posted to fgapp: can be read back here without a crash
// (a window test posting a Blob and reading it shows it).
//
// The whole body of a bytes call, copied once: WebKit hands the ArrayBuffer
// as an in-memory stream whose size is known up front.
std::vector<uint8_t> read_bytes_call_body(WebKitURISchemeRequest* request);

// --- Large reads of a scheme answer are slow -----------------------------
// WebKitGTK passes each read of a scheme answer to the web process as one
// IPC message. Up to a little over 4000 bytes such a message goes inline
// over the socket; a larger one goes through a shared-memory file that both
// sides map and unmap, and the unmapping's TLB shootdowns made an 8 KiB
// read cost several times more than two inline ones (measured: 2 MiB answers
// at 7-17 MiB/s with 8 KiB reads, 40-100 MiB/s with reads of at most 4000
// bytes; the limit lay between 4016 and 4032). Reads are kept below it with
// some room for the message's own fields.
// Can go when a 2 MiB answer read 64 KiB at a time comes through no slower
// than read kSchemeReadLimit bytes at a time.
inline constexpr size_t kSchemeReadLimit = 3840;

// A stream over the answer's own bytes (moved in, not copied) that hands
// out at most kSchemeReadLimit bytes per read. Transfer full.
GInputStream* body_stream_new(std::vector<uint8_t>&& body);

// --- A view transition ends the application ---------------------------
// document.startViewTransition() in a window crashes WebKitGTK's UI process
// (a segmentation fault inside libwebkit2gtk, the whole application gone
// with every window; seen drawing without a GPU, the renderer a machine
// without a usable render node gets). The theme switch used one, so "Use as
// app theme" on a Page, or any light/dark change, closed the application.
// Windows are made with the feature off: the page then has no
// startViewTransition and switches its theme with its own CSS transition.
// Can go when a view transition in a window leaves the process running (a
// window test calling document.startViewTransition() after turning this
// off shows it).
void disable_view_transitions(WebKitSettings* settings);

}  // namespace ferngrove::shell::webkit_workarounds
