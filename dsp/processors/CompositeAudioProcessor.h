#pragma once

#include "core/Guid.h"
#include "dsp/processors/BaseAudioProcessor.h"
#include "dsp/processors/ProcessorFactory.h"

#include <atomic>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <string>
#include <vector>

/** The processor chain ("Processor Chain"): an ordered list of member processors run one after another, each with
    its own bypass switch. A chain is itself a processor, so chains nest.

    Processing: each block passes through every member in order; a member whose bypass bit is set (or every member,
    when the chain itself is called bypassed) is still called, with the bypass flag, so it keeps its state and its
    latency. A member that returns no frames ends the chain's work for that block. The chain's latency and output
    delay are the sums of its members' (bypassed ones included), its rate ratio their product.

    Parameters: the concatenation of the members' parameters in member order; parameter Y of a member named X is
    shown as "X-Y" (through a nested chain "Processor Chain-X-Y").

    Saved state: a UBF container (the whole content of a processing-chain file, extension "chain"): a chain list
    holding per member an entry list with a header chunk (processor id, bypass bit) and a state chunk (the member's
    own saved state). loadState re-creates the members through the processor factory.

    Threads: the chain's recursive mutex is process's: it keeps the member list still for a block and is taken
    before each member's own lock. setFormats, getLatencyInfo, reset, flush, setPosition and getProcessor hold the
    member list's reader-writer lock shared instead, and each member keeps its own operations apart from its own
    process (every processor with processing state does): so a reset that waits for a busy member never holds up
    the blocks of the whole chain, and the device thread's own repositioning never waits for another thread's reset.
    insertProcessor, removeProcessor and the swap at the end of loadState take both locks. The bypass bits are
    atomic, so the message thread may flip them while the audio thread processes. The member list itself changes
    only on the message thread, so the operations documented as lock-free (parameters, bypass bits, getProcessors,
    saveState, the factory) belong on the message thread too. */
namespace kelm::audio
{
class CompositeAudioProcessor : public BaseAudioProcessor
{
public:
    /** {15640E1D-804B-40B1-84C2-C90EC69DEAC9} */
    static constexpr Guid processorId{0x15640E1D, 0x804B, 0x40B1, {0x84, 0xC2, 0xC9, 0x0E, 0xC6, 0x9D, 0xEA, 0xC9}};
    static constexpr const char* processorName = "Processor Chain";

    /** Item type of the list that holds the members: {173C6D5E-F4D0-4573-8947-B40DE61A76CC} */
    static constexpr Guid chainListType{0x173C6D5E, 0xF4D0, 0x4573, {0x89, 0x47, 0xB4, 0x0D, 0xE6, 0x1A, 0x76, 0xCC}};
    /** Item type of one member's entry list: {4ECDE0D6-84A0-4278-8148-C606FC1572C3} */
    static constexpr Guid memberEntryType{0x4ECDE0D6, 0x84A0, 0x4278, {0x81, 0x48, 0xC6, 0x06, 0xFC, 0x15, 0x72, 0xC3}};
    /** Member header chunk (processor id, int32 bypass): {FF065730-C9D9-40DB-AC40-D9EA55067945} */
    static constexpr Guid memberHeaderChunk{
        0xFF065730, 0xC9D9, 0x40DB, {0xAC, 0x40, 0xD9, 0xEA, 0x55, 0x06, 0x79, 0x45}};
    /** Member state chunk (the member's saveState): {8BEDCB45-C4A0-4638-BC97-C520866B29E3} */
    static constexpr Guid memberStateChunk{
        0x8BEDCB45, 0xC4A0, 0x4638, {0xBC, 0x97, 0xC5, 0x20, 0x86, 0x6B, 0x29, 0xE3}};
    /** Item type of an optional custom-data list inside a member entry (read, never written):
        {500361ED-1DA4-4752-A61D-A33F39882AE3} */
    static constexpr Guid customDataListType{
        0x500361ED, 0x1DA4, 0x4752, {0xA6, 0x1D, 0xA3, 0x3F, 0x39, 0x88, 0x2A, 0xE3}};
    /** One segment of that list (int32 name length, name, int32 data length, data):
        {1E148BD2-250A-4F23-968B-3A70EF063F5F} */
    static constexpr Guid customDataSegmentChunk{
        0x1E148BD2, 0x250A, 0x4F23, {0x96, 0x8B, 0x3A, 0x70, 0xEF, 0x06, 0x3F, 0x5F}};

    /** The most members one saved state may hold in all, nested chains and their members included. Real chains
        hold a handful; members are made and sized as a state loads (some take tens of megabytes each), so a state
        repeating one member thousands of times would otherwise claim gigabytes. */
    static constexpr int maxMembers = 64;

    /** An empty chain with no factory. */
    CompositeAudioProcessor() = default;
    ~CompositeAudioProcessor() override;

    /** Copies every property of the chain into the member (its hook and listeners hear each), then inserts it
        before position index with its bypass bit clear; an index below 0 or not below the member count appends.
        The member's formats are not touched: give a new member the chain's formats first. A null member is
        ignored (the list never holds one). Message thread; allocates; takes the lock. */
    void insertProcessor(int index, std::shared_ptr<BaseAudioProcessor> member);

    /** Removes the member at index with its bypass bit; false when index is outside [0, count). The member is not
        reset. Message thread; takes the lock. */
    bool removeProcessor(int index);

    /** The member at index; an empty pointer outside [0, count). Takes the member list's lock. */
    std::shared_ptr<BaseAudioProcessor> getProcessor(int index);

    /** A copy of the member list. Message thread; allocates. */
    std::vector<std::shared_ptr<BaseAudioProcessor>> getProcessors() const;

    int getNumProcessors() const { return static_cast<int>(members.size()); }

    /** The members its saved state would hold in all, as maxMembers counts them: each member once, and each nested
        chain's members again, however deep. Message thread; no lock. */
    int countMembersInAll() const;

    /** Bypass bit of member index; false outside [0, count). Lock-free. */
    bool isBypassed(int index) const;

    /** Sets the bypass bit of member index (nothing outside [0, count)); the audio thread sees it at its next
        block. Lock-free. */
    void setBypassed(int index, bool bypassed);

    /** Non-owning. Whoever sets it clears it before the factory goes away. */
    BaseProcessorFactory* getProcessorFactory() const { return processorFactory; }
    void setProcessorFactory(BaseProcessorFactory* factory) { processorFactory = factory; }

    /** When set, the output has the channel count of the block given to process, and every channel carries the
        sum of the last member's channels divided by that count (the mean when no member changes the count). */
    void setMonoOutput(bool mono) { monoOutput.store(mono); }
    bool isMonoOutput() const { return monoOutput.load(); }

    /** Stores the formats as every processor does, then hands the same pair to each member in order and returns
        false at the first member that refuses them (later members are not asked). When all accept, resets the
        chain and returns true, also when the formats were already the current ones. Takes the member list's lock. */
    bool setFormats(const AudioFormat& input, const AudioFormat& output) override;

    /** Streaming mode; latency and output delay summed over the members, rate ratio their product (1.0 for an
        empty chain). Bypassed members count. Takes the member list's lock. */
    LatencyInfo getLatencyInfo() override;

    /** Member-parameter forwarding: index i names parameter i - (parameters of all earlier members) of the
        member whose range holds it. For an index that names no member: value 0, text "", the not-valid record,
        isParameterValid false; set and range do nothing; resetParameter throws std::out_of_range "Parameter
        index". Lock-free; a member may still throw for its own reasons. */
    void getParameterRange(int index, float* minimum, float* maximum) const override;
    bool isParameterValid(int index) const override;
    float getParameterValue(int index) const override;
    void setParameterValue(int index, float value, const void* source, bool notify) override;
    void resetParameter(int index, bool notify, const void* source) override;
    /** The member's record, its name replaced by member name + "-" + parameter name. */
    ParameterInfo getParameterInfo(int index) const override;
    std::string getParameterText(int index) const override;
    /** The sum over the members. */
    int getNumParameters() const override;

    /** The same operation on every member in order, bypassed ones included. Takes the member list's lock. */
    void reset() override;
    void flush() override;

    /** Passed on to every member, so position-dependent members (fades, curves) know the source frame. The block
        size of setIntSetting is not passed on: members after a spectral or rate-changing member get blocks of
        other lengths than the chain does. Takes the member list's lock. */
    void setPosition(std::int64_t frame) override;

    /** Runs the block through the members in order (see the class comment). Returns the input unchanged when the
        chain is empty, an empty block as soon as a member returns one. Audio thread: takes the chain's lock;
        allocates nothing of its own except with mono output, whose block is sized on first use. Member
        exceptions pass through with the lock released. */
    Signal32 process(const Signal32& input, bool bypass) override;

    /** Writes the chain as a UBF container at the stream's current position (see the class comment). False when
        the stream is null or accepts fewer bytes than written, a member's saveState fails, chains nest more
        than 32 deep (this one included) or hold more than maxMembers members in all, which loadState would
        refuse: the caller then abandons what was written. Message thread; no lock. */
    bool saveState(std::shared_ptr<files::BinaryOutputStream> stream) override;

    /** Replaces the member list with the one in the saved state, re-creating each member through the factory,
        loading its state, giving it the chain's formats when both are set (at least one channel, rate above 0)
        and the chain's properties. The new list is built aside and swapped in under the lock only when every
        member was made, so a false result leaves the chain exactly as it was. False for a null stream, a stream
        without the "UBRF" magic or whose chunks do not fit its size (truncated), no factory, a missing member
        entry or header, an id the factory does not know, a member state the member refuses, a corrupt
        custom-data segment, chains nested more than 32 deep (this one included), or more than maxMembers
        members in all: a list holding more members than are left is refused before any of them is made, so a
        load never makes more than maxMembers members. The chain list must be there and hold exactly the member
        entries its count names: a container without one, or with a count that differs from its entries, is
        damaged (false), never an emptied or shortened chain. A saved empty chain (a list with count 0 and
        nothing in it) loads as empty. Not on the audio thread. */
    bool loadState(std::shared_ptr<files::BinaryInputStream> stream) override;

    /** True when the last loadState on this chain was refused because the state holds more than maxMembers
        members; false after any other outcome. Read on the thread that loaded. */
    bool wasLastLoadOverMemberLimit() const { return lastLoadOverMemberLimit; }

    /** "Processor Chain". */
    std::string getName() const override;

    /** {15640E1D-804B-40B1-84C2-C90EC69DEAC9} */
    Guid getProcessorId() const override;

    /** Forwards every property set on the chain to each member, with notification, whatever it held before. */
    void propertyChanged(int id, const Variant& value) override;

private:
    /** One member and its bypass bit. The bit is atomic because the message thread writes it while the audio
        thread reads it; copying (only when the list is rebuilt, under the lock) copies the current value. */
    struct Member
    {
        Member(std::shared_ptr<BaseAudioProcessor> p, bool b) : processor(std::move(p)), bypassed(b) {}
        Member(const Member& other) : processor(other.processor), bypassed(other.bypassed.load()) {}
        Member& operator=(const Member& other)
        {
            processor = other.processor;
            bypassed.store(other.bypassed.load());
            return *this;
        }

        std::shared_ptr<BaseAudioProcessor> processor;
        std::atomic<bool> bypassed;
    };

    /** loadState's work once the nesting and the member budget are counted. */
    bool loadMembers(const std::shared_ptr<files::BinaryInputStream>& stream);

    /** The member whose parameter range holds index, and the index inside it; null when none does. */
    BaseAudioProcessor* findParameter(int index, int& localIndex) const;

    /** The sum of the block's channels over outputChannels, copied into outputChannels channels, in monoBlock. */
    Signal32 makeMono(const Signal32& block, int outputChannels);

    BaseProcessorFactory* processorFactory = nullptr;
    std::recursive_mutex lock;
    std::shared_mutex membersLock;
    std::vector<Member> members;
    std::atomic<bool> monoOutput{false};
    Signal32 monoBlock;
    bool lastLoadOverMemberLimit = false;
};

/** Registers the chain with a factory; each chain it makes gets that factory, so nested chains load their own
    members. The factory must outlive the chains it makes. False when the id is taken already. */
bool registerCompositeAudioProcessor(ProcessorFactory& factory);

/** Writes the chain's state as a processing-chain file: into a new temporary file beside path, which is then
    renamed over it, so a failure never leaves a half-written or stale file (the old one stays). False on any
    write or rename failure (the temporary file is removed). Message thread; blocks on disk I/O. */
bool saveChainFile(CompositeAudioProcessor& chain, const std::string& path);

/** Loads a processing-chain file into the chain through loadState; false when the file cannot be opened or its
    content is refused (the chain is then unchanged). Message thread; blocks on disk I/O. */
bool loadChainFile(CompositeAudioProcessor& chain, const std::string& path);
} // namespace kelm::audio
