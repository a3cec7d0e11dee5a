// gtk-vnc's first connection takes the standard Diffie-Hellman group instead of searching for one.
#include <dlfcn.h>
#include <gnutls/gnutls.h>
#include <gtest/gtest.h>

#include <string_view>

namespace {

std::string_view Bytes(const gnutls_datum_t& datum) { return {reinterpret_cast<const char*>(datum.data), datum.size}; }

}  // namespace

TEST(VncDhParameters, GtkVncIsBoundToTheProgramsOwnAndGetsTheRfc7919Group) {
    // What the dynamic linker binds a library's call to: the program's definition, not GnuTLS's.
    EXPECT_EQ(dlsym(RTLD_DEFAULT, "gnutls_dh_params_generate2"), reinterpret_cast<void*>(&gnutls_dh_params_generate2));
    gnutls_dh_params_t params = nullptr;
    ASSERT_EQ(gnutls_dh_params_init(&params), 0);
    ASSERT_EQ(gnutls_dh_params_generate2(params, 1024), 0);
    gnutls_datum_t prime{}, generator{};
    unsigned int bits = 0;
    ASSERT_EQ(gnutls_dh_params_export_raw(params, &prime, &generator, &bits), 0);
    EXPECT_EQ(Bytes(prime), Bytes(gnutls_ffdhe_2048_group_prime));
    EXPECT_EQ(Bytes(generator), Bytes(gnutls_ffdhe_2048_group_generator));
    gnutls_free(prime.data);
    gnutls_free(generator.data);
    gnutls_dh_params_deinit(params);
}
