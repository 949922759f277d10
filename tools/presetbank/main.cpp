// qrv_presetbank <source.txt> <output.cbf>: builds a compressed preset bank from its readable source.
#include <fstream>
#include <iostream>
#include <sstream>

#include "Core/CFileReplace.h"
#include "Core/CFileWriter.h"
#include "PresetBankSource.h"

// Returns 2 for wrong usage, 1 for a read, parse or write failure and 0 on success. The output is
// replaced only once the whole record is ready, so a faulty source leaves an existing bank file
// alone.
int main(int argc, char** argv)
{
    using namespace qrv;
    if (argc != 3)
    {
        std::cerr << "usage: qrv_presetbank <source.txt> <output.cbf>\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in)
    {
        std::cerr << argv[1] << ": cannot read\n";
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    CAudioPresetBank bank;
    std::string error;
    CArray<uint8_t> record;
    // The order matters: bankRecord needs the filled bank and an empty error, and || keeps it from
    // running after a failed parse.
    if (!presetbank::buildBank(text.str(), bank, error) || !presetbank::bankRecord(bank, record, error))
    {
        std::cerr << argv[1] << ": " << error << "\n";
        return 1;
    }
    CString output;
    qrvStringFromUtf8(output, argv[2]);
    CError* e = qrvReplaceFile(output, [&](CFileWriter& writer)
                               { return writer.write(record.data(), record.count()); });
    if (e != nullptr)
    {
        std::cerr << argv[2] << ": " << qrvStringToUtf8(qrvErrorText(e));
        qrvFreeError(e);
        return 1;
    }
    return 0;
}
