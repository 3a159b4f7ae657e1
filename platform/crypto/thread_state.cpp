#include "platform/crypto/thread_state.h"

namespace kelvory::crypto {

void resetThreadCryptoState() noexcept {
    detail::resetThreadCipherContexts();
    detail::resetThreadHmacContext();
}

int threadCryptoContextCount() noexcept {
    return detail::threadCipherContextCount() + detail::threadHmacContextCount();
}

} // namespace kelvory::crypto
