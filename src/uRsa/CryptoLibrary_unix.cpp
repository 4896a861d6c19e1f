/*
 * Opens libcrypto on the first call to Crypto() and looks up each function of the table by name.
 */
#include "uRsa/CryptoLibrary.h"

#include <openssl/opensslv.h>

#include "platform/SystemLibrary.h"

namespace {

#define VENUE_STRINGIFY_(x) #x
// Two steps, so that the macro's value is quoted and not its name: 3 gives "libcrypto.so.3".
#define VENUE_STRINGIFY(x) VENUE_STRINGIFY_(x)
const std::string kCryptoLibrary = "libcrypto.so." VENUE_STRINGIFY(OPENSSL_SHLIB_VERSION);

// The table's pointers are valid only while the library stays open.
struct LoadedCrypto {
    SharedLibrary library;
    CryptoApi api;
};

}  // namespace

const CryptoApi& Crypto()
{
    // A failed load throws out of the initialiser, so the next request tries again.
    static const LoadedCrypto crypto = [] {
        LoadedCrypto loaded{OpenSystemLibrary(kCryptoLibrary), {}};
#define VENUE_RESOLVE(name) \
    loaded.api.name = RequireFunction<decltype(loaded.api.name)>(loaded.library, kCryptoLibrary, #name);
        VENUE_CRYPTO_FUNCTIONS(VENUE_RESOLVE)
#undef VENUE_RESOLVE
        return loaded;
    }();
    return crypto.api;
}
