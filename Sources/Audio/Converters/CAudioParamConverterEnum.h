#pragma once
// Indexed choices with names; display equals plain, whole numbers.
#include "Audio/Converters/CAudioParamConverter.h"

namespace qrv
{

/// Indexed choices with names; display equals plain, whole numbers.
class CAudioParamConverterEnum : public CAudioParamConverterRound
{
public:
    /// Adds the handlers of "is-boolean" and "state-names".
    static void classSetup(CClassRecord* record);

    double textToValue(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                       bool* ok) const override;
    double textToValueUnclamped(const CAudioParamInfo& info, int32_t valueIndex, const CString& text,
                                bool* ok) const override;
    CString valueToText(const CAudioParamInfo& info, int32_t valueIndex, const CAudioParamData* dataPool,
                        int32_t textStyle, double value) const override;
    void setIsBoolean(CAttrValue& value) override;
    void setStateNames(CAttrValue& value) override;

    bool isBoolean() const noexcept { return m_isBoolean; }
    const CStringList& stateNames() const noexcept { return m_stateNames; }
    const CStringList& stateShortNames() const noexcept { return m_stateShortNames; }

private:
    /// Index of the text among the converter's and then the description's names, plus base; false
    /// when no name matches.
    bool lookupName(const CAudioParamInfo& info, const CString& text, double base, double& result) const;
    /// Only the full state names of the converter, then of the description.
    bool lookupFullName(const CAudioParamInfo& info, const CString& text, double base, double& result) const;

    bool m_isBoolean = false;
    CStringList m_stateNames;
    CStringList m_stateShortNames;
};

} // namespace qrv
