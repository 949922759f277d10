/*
 * Routes the named ways of loading and saving through the two stream methods a subclass supplies.
 * Each opens its reader or buffer, hands it to load or save, and returns null on success. The
 * first error ends the call and goes up with one more context line.
 */
#include "Core/CDataSet.h"

#include "Core/CFileReplace.h"
#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CResourceReader.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{
namespace
{
constexpr const char* kDataSetSource = "Core/CDataSet";

// The empty message makes qrvMakeError add only a context line to inner and return that same
// record, so ownership passes through.
CError* dataSetError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kDataSetSource, line, qrvEmptyString, qrvEmptyString);
}

/// Writes the data set into the open file; the buffered stream is flushed and gone on return.
CError* writeThrough(CDataSet& dataSet, CFileWriter& file)
{
    COutputBufStream buffer;
    if (CError* e = buffer.open(file)) return dataSetError(e, __LINE__);
    if (CError* e = dataSet.save(buffer)) return dataSetError(e, __LINE__);
    // A null return reports the file as complete, so bytes still buffered must be written and
    // checked first.
    if (CError* e = buffer.flush()) return dataSetError(e, __LINE__);
    return nullptr;
}
} // namespace

CError* CDataSet::load(const CString& name)
{
    CResourceReader reader;
    if (CError* e = reader.open(name)) return dataSetError(e, __LINE__);
    if (CError* e = load(reader)) return dataSetError(e, __LINE__);
    return nullptr;
}

CError* CDataSet::loadFromMemory(const CArray<uint8_t>& data)
{
    CMemoryReader reader(data.data(), data.count());
    if (CError* e = load(reader)) return dataSetError(e, __LINE__);
    return nullptr;
}

CError* CDataSet::save(const CString& fileName)
{
    if (CError* e = qrvReplaceFile(fileName, [this](CFileWriter& file) { return writeThrough(*this, file); }))
        return dataSetError(e, __LINE__);
    return nullptr;
}

CError* CDataSet::saveToMemory(CArray<uint8_t>& data)
{
    CWriteSeqBuffer buffer;
    if (CError* e = save(buffer)) return dataSetError(e, __LINE__);
    if (!buffer.copyTo(data))
    {
        // copyTo reports failure without a record, so a new one starts here.
        return qrvMakeError(nullptr, kDataSetSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CDataSet_saveToMemory_OutOfMemory Unable to allocate %1 bytes.",
                            qrvStringFromInt(buffer.getSize()));
    }
    return nullptr;
}

} // namespace qrv
