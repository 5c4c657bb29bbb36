// Reads arbitrary bytes as the service emulator's records file ("records.json"): nothing may
// crash, and records it accepts must come back unchanged through a save and a new read.
#include "testing/internal/ServiceRecords.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <string_view>

using pelmar::test::internal::RecordsFile;
using pelmar::test::internal::ServiceRecords;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::filesystem::path folder = "/srv/pelmar-service";
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    ServiceRecords records;
    try {
        records = RecordsFile::parse(text, folder);
    } catch (const std::runtime_error&) {
        return 0;
    }
    const std::string saved = RecordsFile::render(records, folder);
    std::string again;
    try {
        again = RecordsFile::render(RecordsFile::parse(saved, folder), folder);
    } catch (const std::runtime_error&) {
        std::abort();  // what the emulator writes, it must read
    }
    if (again != saved) {
        std::abort();
    }
    return 0;
}
