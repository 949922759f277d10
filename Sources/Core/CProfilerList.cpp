/*
 * Loads "index;name" lines into two maps, numbers new names in memory and writes the list back.
 * The index map points at keys held by the name map, so both are filled together in enter and
 * cleared together in open. After an open with a time-out of 0 or more, m_reader stays set and
 * save writes through it; without a reader, save opens the file by name.
 */
#include "Core/CProfilerList.h"

#include <new>

#include "Core/CFileReader.h"
#include "Core/CTextReader.h"
#include "Core/CTextWriter.h"

namespace qrv
{
namespace
{
constexpr const char* kProfilerListSource = "Core/CProfilerList";
constexpr int32_t kLockIntervalMs = 10;

CError* profilerError(CError* inner, int32_t line)
{
    return qrvMakeError(inner, kProfilerListSource, line, qrvEmptyString, qrvEmptyString);
}
} // namespace

CProfilerList::CProfilerList(const CString& fileName) : m_fileName(fileName) {}

CProfilerList::~CProfilerList()
{
    delete m_reader;
}

void CProfilerList::enter(const CString& name, int32_t index)
{
    auto* nameNode = qrvStringSetInsert(m_names, name);
    if (nameNode == nullptr) return;
    nameNode->value = index;
    auto* indexNode = m_indices.findOrInsert(index);
    if (indexNode == nullptr) return;
    // Points into the name map's node instead of copying, so that node must outlive this entry.
    indexNode->value = &nameNode->key;
    if (index > m_highestIndex) m_highestIndex = index;
}

CError* CProfilerList::open(int32_t timeoutMs)
{
    // The pointers go before the keys they point to.
    m_indices.clear();
    m_names.clear();
    m_highestIndex = -1;

    delete m_reader;
    m_reader = new (std::nothrow) CFileReader();
    if (m_reader == nullptr)
        return qrvMakeError(nullptr, kProfilerListSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CProfilerList_open_OutOfMemory Unable to allocate a file reader.");
    if (CError* e = m_reader->open(m_fileName, true)) return profilerError(e, __LINE__);

    bool locked = false;
    if (CError* e = m_reader->lock(locked, timeoutMs, kLockIntervalMs)) return profilerError(e, __LINE__);
    // The reader is dropped here so that a later save can't inherit a file that was never locked.
    // An error from closing takes precedence over the "not locked" message.
    if (!locked)
    {
        CError* e = m_reader->close();
        delete m_reader;
        m_reader = nullptr;
        if (e != nullptr) return profilerError(e, __LINE__);
        return qrvMakeError(nullptr, kProfilerListSource, __LINE__, qrvEmptyString,
                            "@qrvstr_CProfilerList_open File was not locked.");
    }

    CTextReader text;
    if (CError* e = text.open(*m_reader, false, CTextReader::kUtf8)) return profilerError(e, __LINE__);
    // The loop below ends a record at '\n', so line ends have to reach it as characters of their
    // own.
    text.setSkipNextLineEnd(false);
    text.setLineEndsAreBlanks(false);

    CString field;
    CString name;
    int32_t fieldNumber = 0;
    int32_t index = 0;
    // Works one character at a time. For "7;draw\n" the ';' stores index 7 and moves to field 1,
    // then '\n' stores the name and enters ("draw", 7). Fields after the second are counted but
    // ignored.
    for (;;)
    {
        const uint32_t c = text.readRawChar();
        if (c != ';' && c != '\n' && c != 0)
        {
            qrvStringAppendCodePoint(field, c);
            continue;
        }
        // An empty field counts only when a ';' ends it. A blank line therefore leaves fieldNumber
        // at 0 and enters nothing, while "7;" still enters index 7 with an empty name.
        if (!(field.isEmpty() && c != ';'))
        {
            if (fieldNumber == 0)
                index = qrvStringToInt(field, 0);
            else if (fieldNumber == 1)
                name = field;
            ++fieldNumber;
        }
        // The terminating 0 closes a record just as '\n' does, so the last line needs no line end.
        // The name is reset so that a following line without one doesn't take it over; index needs
        // no reset, since field 0 sets it again.
        if (c != ';' && fieldNumber >= 1)
        {
            enter(name, index);
            fieldNumber = 0;
            name = CString();
        }
        field = CString();
        if (c == 0) break;
    }

    // Clearing m_reader also makes a later save open the file by name.
    if (timeoutMs < 0)
    {
        CError* e = m_reader->close();
        delete m_reader;
        m_reader = nullptr;
        if (e != nullptr) return profilerError(e, __LINE__);
    }
    return nullptr;
}

CError* CProfilerList::save()
{
    CTextWriter writer;
    CError* e = m_reader != nullptr ? writer.inherit(*m_reader) : writer.open(m_fileName);
    if (e != nullptr) return profilerError(e, __LINE__);
    for (const auto& node : m_indices)
    {
        CString line = qrvStringFromInt(node.key);
        qrvStringAppendChar(line, ';');
        qrvStringAppend(line, *node.value);
        if (CError* w = writer.write(line, true)) return profilerError(w, __LINE__);
    }
    if (CError* c = writer.close(true)) return profilerError(c, __LINE__);
    return nullptr;
}

// Numbering goes on from the highest index and doesn't fill gaps: an empty list starts at 0
// because m_highestIndex is -1, and a file holding 2 and 9 continues with 10.
int32_t CProfilerList::getIndex(const CString& name)
{
    if (const auto* node = m_names.find(name)) return node->value;
    // Wraps instead of overflowing after a list that already holds the largest index.
    const int32_t index = int32_t(uint32_t(m_highestIndex) + 1u);
    enter(name, index);
    return index;
}

} // namespace qrv
