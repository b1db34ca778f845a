// SPDX-License-Identifier: MIT
// pru-debug's listing reader on arbitrary text: it must refuse with a ListingError or give a
// listing whose look-ups hold, never crash.
#include "listing.h"
#include "fuzz_support.h"

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using pruss_fuzz::finding;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const std::string text(reinterpret_cast<const char*>(data), size);
    try {
        const Listing listing = Listing::parse(text, "fuzz.lst");
        if (listing.entry() > 0xFFFF)
            finding("an entry beyond four hexadecimal digits");
        for (uint32_t address = 0; address <= 0x40; ++address) {
            if (const std::optional<std::string> label = listing.label_at(address)) {
                if (listing.address_of(*label) == std::nullopt)
                    finding("a label at an address that its name does not find");
            }
            listing.label_near(address);
            if (const SourceLine* line = listing.source(address); line && line->text.find('\n') != std::string::npos)
                finding("a source line holding a newline");
        }
    } catch (const ListingError&) {
    }
    return 0;
}
