/*
 * Holds a fixed table of expected processor facts, written out by hand so that a test can set them
 * against what the program reports. It is plain constant data with no code to run: each row ties
 * one id to two names and a flag, and the rows stand in ascending order of id. Because the table
 * is an inline constant, the source files that include it share one object, and its texts are
 * literals that live as long as the process.
 */
#pragma once

#include <array>

/** The processor catalogue as saved chains and the chain editor's menu know it: every type id in catalogue order,
    with the class behind it, the name it reports and whether it has an editor. */
namespace kelm::test
{
// The texts are bare pointers, so == between two of them compares addresses; wrap one side in
// std::string or std::string_view to compare characters.
struct CatalogueRow
{
    // The braces and upper-case hexadecimal digits are part of the text, so an exact comparison
    // needs both.
    const char* id;
    const char* className;
    // Cannot be derived from className: RemoveOffset goes with "Remove DC Offset",
    // CompositeAudioProcessor with "Processor Chain".
    const char* name;
    // False in two rows, CompositeAudioProcessor and RemoveOffset.
    bool hasEditor;
};

// The size must change together with the rows: a 35th row under 34 does not compile, but a removed
// row does, leaving a last entry with null texts and hasEditor false.
inline constexpr std::array<CatalogueRow, 34> processorCatalogue{{
    {"{0922739A-7B01-4447-92E4-6B77066E79B7}", "ConvolveProcessor", "Convolve", true},
    {"{15640E1D-804B-40B1-84C2-C90EC69DEAC9}", "CompositeAudioProcessor", "Processor Chain", false},
    {"{16B74E81-71D1-498D-A07C-E42C8DE05702}", "SilvaneProcessor", "Silvane", true},
    {"{1F82D634-49FF-4FBF-9BA1-D5DABA4F4E99}", "NormalizeProcessor", "Normalize", true},
    {"{286C2565-051D-4F7E-8B0D-7DABA1D796CB}", "ReferenceCancellerProcessor", "Reference Canceller", true},
    {"{328E1182-BA46-447D-8EBE-2C5F209AAEE6}", "LimitProcessor", "Limit", true},
    {"{3F655837-8858-43C3-A465-C1218B886B5D}", "VolumeProcessor", "Volume", true},
    {"{4458BFC4-8A6D-4298-A69D-EE40EB35DCAA}", "RemoveOffset", "Remove DC Offset", false},
    {"{4E700D22-2228-41EB-AAD0-16886AF6025C}", "PlurionProcessor", "Plurion", true},
    {"{5D628F9F-F20B-4764-AAAD-E791BD7423D6}", "EchoProcessor", "Echo", true},
    {"{608FC51B-3A3C-4AEF-B4A3-351EA9C368EE}", "BalanciaProcessor", "Balancia", true},
    {"{60E4A2DE-8906-47B3-B8D6-047D6043B9DD}", "TimeStretchProcessor", "Time Stretch", true},
    {"{6501CE9B-0E7E-49C4-867A-BE2C5AC32E37}", "MultibandDynamicsProcessor", "Multiband Dynamics", true},
    {"{673B9F98-C796-4425-86B7-969CC11D0821}", "SignalGeneratorProcessor", "Signal Generator", true},
    {"{68852215-191B-4DAD-B1F2-889F56039401}", "FadeProcessor", "Fade", true},
    {"{7FFF0CC9-8FF7-4C10-95F9-047957944664}", "JuceProcessorWrapper", "Unavailable Plug-in", true},
    {"{8ABE7F99-1772-45C5-A626-4E90F27C6AC2}", "ZestoraProcessor", "Zestora", true},
    {"{8B8D5D1C-1A5F-4F4B-BB16-E597FB8901FD}", "CalmiraProcessor", "Calmira", true},
    {"{8DF4C658-D3A2-4EDD-B21E-7EF506490363}", "DeRoomcastProcessor", "DeRoomcast", true},
    {"{A1E5BAFE-B0EE-4AC0-9405-09BFFF86AB90}", "DynamicsProcessor", "Dynamics", true},
    {"{A5E90E59-A02F-493B-9528-CDD1522CCE22}", "PristelProcessor", "Pristel", true},
    {"{A624C278-EA4C-469E-B192-910282D2CCED}", "TransposeProcessor", "Transpose", true},
    {"{AB385C2D-42A3-430C-8B31-0C953C12F418}", "ModulateProcessor", "Modulate", true},
    {"{B51ABC6B-8E03-4421-B935-6B4E7CA1A2C5}", "FullcrestProcessor", "Fullcrest", true},
    {"{B7087762-C227-43CD-B63F-94AEB894A85A}", "UnveilProcessor", "Unveil", true},
    {"{BAFA8637-3E8E-4C79-A5A6-2DC3D2D9EEE8}", "PhonoFilterProcessor", "Phono Filter", true},
    {"{BE2597D0-3B33-425A-8C8B-9701119197BE}", "HarmonizeProcessor", "Harmonize", true},
    {"{C296CE0F-E228-4A79-8D5A-3AD552D7D99B}", "ReverbProcessor", "Reverb", true},
    {"{CCE74AF8-71DA-41CA-8008-CD3EF906510D}", "BalanciaLightProcessor", "Balancia Light", true},
    {"{DC7A3AC0-C897-4907-9568-132C837C3CD8}", "ChannelMixerProcessor", "Channel Mixer", true},
    {"{DDE708A9-9570-4D22-87A0-C6411B904032}", "VolumeCurveProcessor", "Volume Curve", true},
    {"{DFD9F56B-2195-4476-9001-832CFD7BD2F8}", "DitherProcessor", "Dither", true},
    {"{E520F0F9-7495-46CA-BE92-8738CBBEE030}", "CalmiraLightProcessor", "Calmira Light", true},
    {"{F7B6DC38-01F9-4CF9-90D4-3E47B3913E80}", "RoomcastProcessor", "Roomcast", true},
}};
} // namespace kelm::test
