// Reads the input as visualisation data: byte 0 chooses one framed record or a whole "viz-data" body;
// the rest is the data. A record that loads saves and loads again to the same bytes; a failed read
// leaves the caller's record in place. A body is also read by the editor's exchange as a reply.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <vector>

#include "Audio/CAudioVizData.h"
#include "Core/CMemoryReader.h"
#include "Core/CWriteSeqBuffer.h"
#include "UI/CVizExchange.h"

namespace
{

using namespace qrv;
using Bytes = std::vector<uint8_t>;

Bytes framedBytes(const CAudioVizData& record)
{
    CWriteSeqBuffer buffer;
    CWriteSeqBuffer scratch;
    if (CError* e = record.saveFramed(buffer, scratch))
    {
        qrvFreeError(e);
        std::abort();
    }
    CArray<uint8_t> out;
    if (!buffer.copyTo(out)) std::abort();
    return Bytes(out.begin(), out.end());
}

/// One framed record through the factory, with the round-trip and failure rules.
bool readRecord(CMemoryReader& reader)
{
    CAudioVizData* kept = new CAudioVizDataMeter();
    CAudioVizData* record = kept;
    if (CError* e = CAudioVizData::create(reader, record))
    {
        qrvFreeError(e);
        if (record != kept) std::abort();
        delete kept;
        return false;
    }
    if (record == nullptr) return true;
    const Bytes once = framedBytes(*record);
    CMemoryReader again(once.data(), int32_t(once.size()));
    CAudioVizData* second = nullptr;
    if (CError* e = CAudioVizData::create(again, second))
    {
        qrvFreeError(e);
        std::abort();
    }
    if (second == nullptr || framedBytes(*second) != once) std::abort();
    if (auto* scope = dynamic_cast<CAudioVizDataVScope*>(record))
    {
        // Every grid lies inside the cells.
        for (int32_t k = 0; k < scope->gridCount(); ++k)
        {
            const int64_t end =
                (scope->grid(k) - scope->cells.data()) + int64_t(scope->gridSize(k)) * scope->gridSize(k);
            if (end > scope->cells.count()) std::abort();
        }
    }
    CAudioVizData* copy = CAudioVizData::clone(*record);
    if (copy == nullptr || framedBytes(*copy) != once) std::abort();
    delete copy;
    delete second;
    delete record;
    return true;
}

/// A "viz-data" body: time, then slot blocks until a count of 0.
void readBody(CMemoryReader& reader)
{
    double time = 0;
    if (CError* e = reader.read(&time, 8))
    {
        qrvFreeError(e);
        return;
    }
    for (;;)
    {
        uint32_t count = 0;
        if (CError* e = reader.read(&count, 4))
        {
            qrvFreeError(e);
            return;
        }
        if (count == 0) return;
        CString name;
        if (CError* e = reader.readString(name))
        {
            qrvFreeError(e);
            return;
        }
        for (uint32_t i = 0; i < count; ++i)
            if (!readRecord(reader)) return;
    }
}

/// The editor's side: the exchange reads the same input as a reply, holding later records, then a
/// second reply whose time reaches every held record; a failure anywhere is an error record.
void readAsExchangeReply(const uint8_t* data, size_t size)
{
    CObject* exchangeObject = CVizExchange::create();
    auto* exchange = static_cast<CVizExchange*>(exchangeObject);
    CMemoryReader reader(data, int32_t(size));
    qrvFreeError(exchange->onVizData(reader));
    const double late = std::numeric_limits<double>::infinity();
    uint8_t closing[12] = {};
    std::memcpy(closing, &late, 8);
    CMemoryReader flush(closing, int32_t(sizeof closing));
    if (CError* e = exchange->onVizData(flush))
    {
        qrvFreeError(e);
        std::abort();
    }
    if (exchange->pendingCount() != 0) std::abort();
    CMemoryReader names(data, int32_t(size));
    qrvFreeError(exchange->onExportSlotNames(names));
    exchangeObject->destroy();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1 || size > (1u << 20)) return 0;
    CMemoryReader reader(data + 1, int32_t(size - 1));
    if ((data[0] & 1) == 0)
        readRecord(reader);
    else
    {
        readBody(reader);
        readAsExchangeReply(data + 1, size - 1);
    }
    return 0;
}
