// The Diffie-Hellman parameters gtk-vnc asks GnuTLS to make.
//
// At its first connection in a process gtk-vnc has GnuTLS search for a new 1024-bit group
// (gnutls_dh_params_generate2), on the GTK thread, before the handshake's first byte: some 15 ms
// of prime testing in the way of the guest's first picture, for parameters gtk-vnc only attaches
// to its client credentials, where GnuTLS does not use them. The program defines the function
// itself, so the dynamic linker binds gtk-vnc to this one: it hands over the standard 2048-bit
// group of RFC 7919 (ffdhe2048, which GnuTLS ships), at once. The presenter's library forces this
// file into every program that links it (--undefined in platform/CMakeLists.txt).
#include <gnutls/gnutls.h>

extern "C" __attribute__((visibility("default"))) int gnutls_dh_params_generate2(gnutls_dh_params_t params,
                                                                                 unsigned int) {
    return gnutls_dh_params_import_raw(params, &gnutls_ffdhe_2048_group_prime, &gnutls_ffdhe_2048_group_generator);
}
