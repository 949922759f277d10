/*
 * Splits a container's input into frequency bands and runs one copy of the definition's own
 * process per band. With an HP prototype the bands form a ladder: the LP and HP of band k both
 * read the HP of band k-1, and the last band takes what the ladder leaves over. Without one, the
 * LP stages read the container's input directly. update() fits the existing bands to the current
 * ports and parameters and then rebuilds the null-terminated run list, from which process() runs
 * the children by way of m_blocks.
 */
#include "Audio/Processes/CAudioProcessMB.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "Audio/CAudioParamStorage.h"
#include "Audio/Processes/CAudioChildProcess.h"
#include "Audio/Processes/CAudioProcessTerminal.h"
#include "Audio/Processes/CAudioProcessDefBase.h"
#include "Core/CError.h"
#include "Core/MathHelpers.h"

namespace qrv
{

namespace
{
CAudioProcessBase* at(const CArray<CAudioProcessBase*>& stages, int32_t port) noexcept
{
    return port >= 0 && port < stages.count() ? stages[port] : nullptr;
}

void setAt(CArray<CAudioProcessBase*>& stages, int32_t port, CAudioProcessBase* process) noexcept
{
    if (port >= stages.count() && !stages.setCount(port + 1)) return;
    stages[port] = process;
}

// The slot becomes null once its stage is destroyed, so a later sweep can't destroy it twice, and
// stageSource() and rebuildRunList() pass over it.
void destroyAt(CArray<CAudioProcessBase*>& stages, int32_t port) noexcept
{
    if (port < 0 || port >= stages.count()) return;
    qrvAudioDestroyChild(stages[port]);
    stages[port] = nullptr;
}
} // namespace

CAudioProcessBase* qrvMakeMultibandProcess()
{
    return new (std::nothrow) CAudioProcessMB();
}

CAudioProcessMB::CAudioProcessMB() noexcept
{
    ownOutput = 0;
    passMoves = 1;
    // reset() and disconnect() walk this list up to its null, so the end marker has to be there
    // even before init().
    m_runList.add(nullptr);
}

CAudioProcessMB::~CAudioProcessMB()
{
    for (SMultibandBand* band : m_bands)
    {
        for (CAudioProcessBase* p : band->pre)
            delete p;
        for (CAudioProcessBase* p : band->lp)
            delete p;
        for (CAudioProcessBase* p : band->hp)
            delete p;
        delete band->process;
        delete band;
    }
    // Retired records own no children: removeLastBand() destroys those before it retires a band.
    for (SMultibandBand* band : m_retired)
        delete band;
}

CError* CAudioProcessMB::init()
{
    if (CError* error = CAudioProcessBase::init()) return error;
    CAudioProcessDefBase* def = definition;
    if (def->multibandFreqParam.isEmpty())
        return QRV_ERROR(
            nullptr, getName(),
            CString("@qrvstr_CAudioProcessMB_init_NoMBFreqParamDefined No 'multiband-freq-param' "
                    "attribute defined."));
    if (def->multibandCountParam.isEmpty())
        return QRV_ERROR(
            nullptr, getName(),
            CString("@qrvstr_CAudioProcessMB_init_NoMBCountParamDefined No 'multiband-count-param' "
                    "attribute defined."));
    bindParamByName(qrvResolveDottedName(def->multibandFreqParam, getName()), &m_freqValues, &m_freqMask,
                    false, true);
    bindParamByName(qrvResolveDottedName(def->multibandCountParam, getName()), &m_countValues, &m_countMask,
                    false, false);
    m_runList.clear();
    m_runList.add(nullptr);
    // What a block runs starts afresh with the run list.
    m_blocks.build(m_runList.data(), 0);

    // Pre and HP may be absent: a name that finds nothing, or an object of another type, leaves
    // the pointer null and buildPort() wires without that stage. An error from the LP lookup ends
    // init().
    m_pre = dynamic_cast<CAudioProcessDefBase*>(def->findObject(def->getAttrString("multiband-pre")));
    if (CError* error = def->findObjectByAttr<CAudioProcessDefBase>(&m_lp, CString("multiband-lp"), true))
        return QRV_PASS_ERROR(error, getName());
    m_hp = dynamic_cast<CAudioProcessDefBase*>(def->findObject(def->getAttrString("multiband-hp")));

    m_lpName = qrvStringConcatC(getName(), ".lp");
    m_hpName = qrvStringConcatC(getName(), ".hp");
    m_preName = qrvStringConcatC(getName(), ".pre");
    m_bandName = qrvStringConcatC(getName(), ".mod");
    CStringList items;
    qrvStringSplit(def->getAttrString("multiband-pt-ports"), items, ',', true, true);
    // Entries that are no number or are negative are dropped: "1, 3, x, -2" leaves ports 1 and 3.
    for (const CString* item : items)
    {
        bool ok = false;
        const int32_t port = qrvStringToInt(qrvStringTrim(*item), -1, &ok);
        if (ok && port >= 0) m_passPorts.add(port);
    }
    return nullptr;
}

bool CAudioProcessMB::isPassThroughPort(int32_t port) const noexcept
{
    for (int32_t p : m_passPorts)
        if (p == port) return true;
    return false;
}

// k grows while frequency k-1 exists, lies below half the sample rate and is not lower than the
// one before it, and while k is below the count parameter. The result is at least 1, even for a
// count of 0. Count 4 with frequencies 200, 2000 and 8000 gives 4 bands at a rate of 48000, but 3
// at 12000, because 8000 is not below 6000.
int32_t CAudioProcessMB::computeBandCount() const noexcept
{
    int32_t count = 1;
    if (m_countValues != nullptr && m_countValues->isFormatSet())
    {
        const uint32_t g = m_countValues->isSingleGroup() ? 0 : group;
        count = roundHalfAwaySaturated(m_countValues->getValue(g, 0));
    }
    const double* freqs = nullptr;
    int32_t freqCount = 0;
    int32_t stride = 1;
    if (m_freqValues != nullptr && m_freqValues->isFormatSet())
    {
        const int32_t g = m_freqValues->isSingleGroup() ? 0 : int32_t(group);
        stride = m_freqValues->getElementSize() > 0 ? m_freqValues->getElementSize() : 1;
        // A group without frequencies of its own uses the parameter's default list.
        if (m_freqValues->getElementCount(g) > 0)
        {
            freqs = m_freqValues->getGroupValues(g);
            freqCount = m_freqValues->getElementCount(g);
        }
        else
        {
            freqs = m_freqValues->getDefaultValues();
            freqCount = m_freqValues->getDefaultElementCount();
        }
        if (freqs == nullptr) freqCount = 0;
    }
    const double nyquist = inputSampleRate * 0.5;
    int32_t k = 1;
    for (;; ++k)
    {
        if (k - 1 >= freqCount || k >= count) break;
        const double f = freqs[(k - 1) * stride];
        const double previous = k >= 2 ? freqs[(k - 2) * stride] : 0.0;
        if (f >= nyquist || f < previous) break;
    }
    return k;
}

CAudioProcessBase* CAudioProcessMB::makeStage(CAudioProcessDefBase* prototype, const CString* stageName,
                                              uint32_t element)
{
    return qrvAudioMakeChild(prototype, stageName, context, group, element, slotTable, true, true);
}

// A null source stands for the container's own input port. A connection the source refuses is not
// recorded, because removePort() works through these records and must undo only what was made.
void CAudioProcessMB::link(SMultibandBand* band, int32_t port, CAudioProcessBase* source,
                           CAudioProcessBase* target, uint32_t targetPort)
{
    if (target == nullptr) return;
    if (source == nullptr)
        addPassThrough(port, target, targetPort);
    else if (!source->connectOutput(target, targetPort, 0))
        return;
    band->links.add(SMultibandLink{port, source, target, targetPort});
}

// If band 2 has no HP on this port, band 3 gets the HP of band 1. Null means that no earlier band
// has one, so the container's input feeds the band.
CAudioProcessBase* CAudioProcessMB::stageSource(uint32_t bandIndex, int32_t port) const noexcept
{
    // A missing HP stage is wired around: the band reads what would have fed that stage.
    for (uint32_t k = bandIndex; k > 0; --k)
        if (CAudioProcessBase* hp = at(m_bands[int32_t(k - 1)]->hp, port)) return hp;
    return nullptr;
}

// Pass-through ports enter the process unfiltered under their own number. With HP and three bands,
// LP0 and HP0 read the input, LP1 and HP1 read HP0, and band 2 gets HP1 straight into its process,
// without stages of its own. Without HP, band 2 has an LP too, fed from the input. A single band
// takes the input unfiltered in both cases.
void CAudioProcessMB::buildPort(SMultibandBand* band, int32_t port, bool last)
{
    const uint32_t k = band->index;
    CAudioProcessBase* target = band->process;
    if (isPassThroughPort(port))
    {
        link(band, port, nullptr, target, uint32_t(port));
        return;
    }
    if (last && (m_hp != nullptr || k == 0))
    {
        link(band, port, k == 0 ? nullptr : stageSource(k, port), target, uint32_t(port));
        return;
    }
    const uint32_t element = k;
    CAudioProcessBase* source = m_hp != nullptr ? stageSource(k, port) : nullptr;
    // A band without its process still needs its HP stage: the later bands are fed from it.
    CAudioProcessBase* lp = target != nullptr ? makeStage(m_lp, &m_lpName, element) : nullptr;
    setAt(band->lp, port, lp);
    if (m_hp != nullptr)
    {
        CAudioProcessBase* hp = makeStage(m_hp, &m_hpName, element);
        setAt(band->hp, port, hp);
        link(band, port, source, hp, 0);
    }
    if (lp == nullptr) return;
    link(band, port, source, lp, 0);
    CAudioProcessBase* pre = m_pre != nullptr ? makeStage(m_pre, &m_preName, element) : nullptr;
    setAt(band->pre, port, pre);
    if (pre != nullptr)
    {
        link(band, port, lp, pre, 0);
        link(band, port, pre, target, uint32_t(port));
    }
    else
    {
        link(band, port, lp, target, uint32_t(port));
    }
}

// Links are undone before the stages are destroyed, so none is left pointing at a dead stage.
// Records of other ports move to the front in their old order and the tail is cut off.
void CAudioProcessMB::removePort(SMultibandBand* band, int32_t port)
{
    int32_t kept = 0;
    for (int32_t i = 0; i < band->links.count(); ++i)
    {
        const SMultibandLink l = band->links[i];
        if (l.port != port)
        {
            band->links[kept++] = l;
            continue;
        }
        if (l.source == nullptr)
            removePassThrough(port, l.target, l.targetPort);
        else
            l.source->disconnectOutput(l.target, l.targetPort, 0);
    }
    band->links.setCount(kept);
    destroyAt(band->pre, port);
    destroyAt(band->lp, port);
    destroyAt(band->hp, port);
}

// Compares the band's ports with m_portFlags; an index past the end of either counts as off. With
// band flags 1,0,1 and new flags 1,1,0, the removing pass takes port 2 away and trims the band's
// flags to a single 1; the building pass then makes port 1 and copies the new flags.
void CAudioProcessMB::bringBand(SMultibandBand* band, bool last, bool removing)
{
    const int32_t n = std::max(band->portFlags.count(), m_portFlags.count());
    for (int32_t p = 0; p < n; ++p)
    {
        const uint8_t was = p < band->portFlags.count() ? band->portFlags[p] : 0;
        const uint8_t now = p < m_portFlags.count() ? m_portFlags[p] : 0;
        if (removing && was != 0 && now == 0) removePort(band, p);
        if (!removing && was == 0 && now != 0) buildPort(band, p, last);
    }
    if (!removing)
    {
        band->portFlags.assign(m_portFlags);
        return;
    }
    // Flags of ports still to be built stay off until the building pass.
    for (int32_t p = 0; p < band->portFlags.count(); ++p)
        if (p >= m_portFlags.count() || m_portFlags[p] == 0) band->portFlags[p] = 0;
    int32_t top = band->portFlags.count();
    while (top > 0 && band->portFlags[top - 1] == 0)
        --top;
    band->portFlags.setCount(top);
    for (CArray<CAudioProcessBase*>* stages : {&band->pre, &band->lp, &band->hp})
    {
        for (int32_t p = top; p < stages->count(); ++p)
            destroyAt(*stages, p);
        if (stages->count() > top) stages->setCount(top);
    }
}

// The cleared flags make the building pass treat each active input port as new. The process is
// made before that pass because buildPort() links to it; if it can't be made, the band still joins
// the list and can feed later bands through its HP.
void CAudioProcessMB::addBand(bool last)
{
    SMultibandBand* band = nullptr;
    if (!m_retired.empty())
    {
        band = m_retired[m_retired.count() - 1];
        m_retired.removeAt(m_retired.count() - 1);
    }
    else
    {
        band = new (std::nothrow) SMultibandBand();
        if (band == nullptr) return;
    }
    if (!m_bands.add(band))
    {
        m_retired.add(band);
        return;
    }
    band->index = uint32_t(m_bands.count() - 1);
    band->portFlags.clear();
    band->links.clear();
    band->pre.clear();
    band->lp.clear();
    band->hp.clear();
    band->process =
        qrvAudioMakeChild(definition, &m_bandName, context, group, band->index, slotTable, true, true);
    bringBand(band, last, false);
    if (band->process != nullptr) addOutputProcess(band->process);
}

// The process leaves the container's outputs before it is destroyed. Bands go only from the end,
// since the HP of a band feeds the bands after it.
void CAudioProcessMB::removeLastBand()
{
    if (m_bands.empty()) return;
    SMultibandBand* band = m_bands[m_bands.count() - 1];
    for (int32_t p = band->portFlags.count() - 1; p >= 0; --p)
        if (band->portFlags[p] != 0) removePort(band, p);
    for (CArray<CAudioProcessBase*>* stages : {&band->pre, &band->lp, &band->hp})
    {
        for (int32_t p = 0; p < stages->count(); ++p)
            destroyAt(*stages, p);
        stages->clear();
    }
    band->portFlags.clear();
    band->links.clear();
    if (band->process != nullptr)
    {
        removeOutputProcess(band->process);
        qrvAudioDestroyChild(band->process);
        band->process = nullptr;
    }
    m_bands.removeAt(m_bands.count() - 1);
    if (!m_retired.add(band)) delete band;
}

// Producers come before their consumers: within a band LP runs before pre and the process runs
// last, and the HP of a band runs before the next band reads it. The length given to m_blocks
// leaves out the closing null.
void CAudioProcessMB::rebuildRunList()
{
    m_runList.clear();
    for (SMultibandBand* band : m_bands)
    {
        for (CArray<CAudioProcessBase*>* stages : {&band->lp, &band->pre, &band->hp})
            for (CAudioProcessBase* p : *stages)
                if (p != nullptr) m_runList.add(p);
        if (band->process != nullptr) m_runList.add(band->process);
    }
    m_runList.add(nullptr);
    m_blocks.build(m_runList.data(), m_runList.count() - 1);
}

void CAudioProcessMB::update()
{
    if (formatChanged == 0 && m_freqMask == 0 && m_countMask == 0) return;
    // The rewiring below may drop the stages and records that skipped bands rely on.
    m_blocks.unskipAll();
    const int32_t n = computeBandCount();

    int32_t top = 0;
    for (const SAudioPort* port : inputPorts)
        top = std::max(top, port->number + 1);
    m_portFlags.setCount(top);
    for (int32_t p = 0; p < top; ++p)
        m_portFlags[p] = 0;
    for (const SAudioPort* port : inputPorts)
        if (port->number >= 0) m_portFlags[port->number] = 1;

    // Removal runs from the last band down, building from the first band up: a band's stages are fed
    // by the HP stages of the band before it.
    for (int32_t i = m_bands.count() - 1; i >= 0; --i)
        bringBand(m_bands[i], i == m_bands.count() - 1, true);
    for (int32_t i = 0; i < m_bands.count(); ++i)
        bringBand(m_bands[i], i == m_bands.count() - 1, false);

    const int32_t m = m_bands.count();
    if (n > m)
    {
        // The last band of an HP ladder and a single band have no LP or HP, so they are made again
        // as inner bands. Going from 2 to 4 with HP removes band 1 and adds bands 1, 2 and 3, with
        // only band 3 built as last.
        if (m == 1 || (m_hp != nullptr && m >= 1)) removeLastBand();
        while (m_bands.count() < n)
        {
            const int32_t before = m_bands.count();
            addBand(before == n - 1);
            // Without this exit the loop would not end when a band can't be added.
            if (m_bands.count() == before) break;
        }
    }
    else if (n < m)
    {
        // Going from 4 to 2 with HP keeps band 0 and makes band 1 again as the last one, fed
        // straight from HP0. Without HP, bands 0 and 1 stay as they are. For one band nothing is
        // kept, since band 0 has to lose its LP.
        const int32_t keep = (n < 2 || m_hp != nullptr) ? n - 1 : n;
        while (m_bands.count() > keep)
            removeLastBand();
        if (n == 1 || m_hp != nullptr) addBand(true);
    }
    rebuildRunList();
}

void CAudioProcessMB::process()
{
    processBlock();
    releaseBuffersAfterPass();
    m_blocks.run(this);
}

// Walks the full run list and not m_blocks, so children that blocks skip are reset as well.
void CAudioProcessMB::reset()
{
    CAudioProcessBase::reset();
    for (CAudioProcessBase* const* p = m_runList.data(); *p != nullptr; ++p)
        (*p)->reset();
}

void CAudioProcessMB::disconnect()
{
    // The band processes drop the records that skipped bands' producers publish into.
    m_blocks.unskipAll();
    for (CAudioProcessBase* const* p = m_runList.data(); *p != nullptr; ++p)
        (*p)->disconnect();
    CAudioProcessBase::disconnect();
}

} // namespace qrv
