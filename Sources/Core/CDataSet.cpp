#include "Core/CDataSet.h"

#include <atomic>
#include <unistd.h>

#include "Core/CFileWriter.h"
#include "Core/CMemoryReader.h"
#include "Core/COutputBufStream.h"
#include "Core/CResourceReader.h"
#include "Core/CSystem.h"
#include "Core/CWriteSeqBuffer.h"

namespace qrv
{
namespace
{
constexpr const char* kSource = "Core/CDataSet";

// Temporary files of concurrent saves in one process must not meet.
std::atomic<uint64_t> g_tempSerial{0};

CError* wrap(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kSource, line, qrvEmptyString, qrvEmptyString);
}

/// A hidden sibling of the file in the same folder, so that the rename replaces it in one step.
CString temporarySibling(const CString& fileName)
{
    const CString path = qrvStringReplaceChar(fileName, '\\', '/');
    int32_t slash = -1;
    for (int32_t i = path.length() - 1; i >= 0 && slash < 0; --i)
        if (path.charAt(i) == '/') slash = i;
    CString temp = qrvStringMid(path, 0, slash + 1);
    qrvStringAppendChar(temp, '.');
    qrvStringAppend(temp, qrvStringMid(path, slash + 1));
    qrvStringAppendChar(temp, '.');
    qrvStringAppend(temp, qrvStringFromInt64(int64_t(getpid())));
    qrvStringAppendChar(temp, '-');
    qrvStringAppend(temp, qrvStringFromInt64(int64_t(g_tempSerial.fetch_add(1) + 1)));
    qrvStringAppendC(temp, ".tmp");
    return temp;
}

/// Writes the data set into the open file; the buffered stream is flushed and gone on return.
CError* writeThrough(CDataSet& dataSet, CFileWriter& file)
{
    COutputBufStream buffer;
    if (CError* e = buffer.open(file)) return wrap(e, __LINE__);
    if (CError* e = dataSet.save(buffer)) return wrap(e, __LINE__);
    if (CError* e = buffer.flush()) return wrap(e, __LINE__);
    return nullptr;
}
} // namespace

CError* CDataSet::load(const CString& name)
{
    CResourceReader reader;
    if (CError* e = reader.open(name)) return wrap(e, __LINE__);
    if (CError* e = load(reader)) return wrap(e, __LINE__);
    return nullptr;
}

CError* CDataSet::loadFromMemory(const CArray<uint8_t>& data)
{
    CMemoryReader reader(data.data(), data.count());
    if (CError* e = load(reader)) return wrap(e, __LINE__);
    return nullptr;
}

CError* CDataSet::save(const CString& fileName)
{
    const CString temp = temporarySibling(fileName);
    CFileWriter file;
    if (CError* e = file.open(temp, false)) return wrap(e, __LINE__);
    CError* e = writeThrough(*this, file);
    // On the storage device before the rename, so that a crash leaves the old file or the new one.
    if (e == nullptr)
        if (CError* f = file.flush()) e = wrap(f, __LINE__);
    if (e == nullptr)
        if (CError* c = file.close()) e = wrap(c, __LINE__);
    if (e == nullptr && !CSystem::renameFile(temp, fileName))
    {
        e = qrvMakeError(nullptr, kSource, __LINE__, qrvEmptyString,
                         "@qrvstr_CDataSet_save_RenameError Unable to replace file '%1'.", fileName);
    }
    if (e != nullptr)
    {
        qrvFreeError(file.close());
        CSystem::deleteFile(temp);
    }
    return e;
}

CError* CDataSet::saveToMemory(CArray<uint8_t>& data)
{
    CWriteSeqBuffer buffer;
    if (CError* e = save(buffer)) return wrap(e, __LINE__);
    if (!buffer.copyTo(data))
    {
        return qrvMakeError(nullptr, kSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CDataSet_saveToMemory_OutOfMemory Unable to allocate %1 bytes.",
                            qrvStringFromInt(buffer.getSize()));
    }
    return nullptr;
}

} // namespace qrv
