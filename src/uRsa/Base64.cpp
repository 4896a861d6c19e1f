#include "uRsa/Base64.h"

#include <climits>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <stdexcept>
#include <utility>

namespace {

// Owns a BIO chain; freeing the head frees everything pushed under it.
class BioChain {
public:
    explicit BioChain(BIO* head) : bio_(head)
    {
        if (!bio_)
            throw std::bad_alloc();
    }
    BioChain(const BioChain&) = delete;
    BioChain& operator=(const BioChain&) = delete;
    BioChain(BioChain&& other) noexcept : bio_(std::exchange(other.bio_, nullptr)) {}
    ~BioChain() { BIO_free_all(bio_); }

    BIO* get() const noexcept { return bio_; }
    // The chain now owns `next` as its tail.
    void Push(BIO* next)
    {
        if (!next)
            throw std::bad_alloc();
        bio_ = BIO_push(bio_, next);
    }

private:
    BIO* bio_;
};

}  // namespace

std::string Base64Encode(std::string_view bytes)
{
    if (bytes.size() > static_cast<std::size_t>(INT_MAX))
        throw std::length_error("Base64Encode: input too large");

    BioChain chain(BIO_new(BIO_f_base64()));
    BIO_set_flags(chain.get(), BIO_FLAGS_BASE64_NO_NL);
    chain.Push(BIO_new(BIO_s_mem()));

    if (!bytes.empty() && BIO_write(chain.get(), bytes.data(), static_cast<int>(bytes.size())) != static_cast<int>(bytes.size()))
        throw std::runtime_error("Base64Encode: write failed");
    if (BIO_flush(chain.get()) != 1)
        throw std::runtime_error("Base64Encode: flush failed");

    char* data = nullptr;
    const long length = BIO_get_mem_data(BIO_next(chain.get()), &data);
    return std::string(data, static_cast<std::size_t>(length));
}
