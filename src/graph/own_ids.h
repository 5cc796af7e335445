// The system's own interface, class and media-subtype identifiers.
//
// Contract: constants only, in the namespaces their owners declare. Published identifiers are in
// graph/published_ids.h.
#pragma once

#include "graph/guid.h"

namespace BrixFlvSDK {
// Gives each component of the graph the constant identifiers by which its interfaces, filter
// classes, property pages and media subtypes are told apart. Values are built at compile time,
// either from text by guid_from_string or from a 32-bit code by fourcc_guid. Being inline
// constexpr, each constant is one object across the program, so its address can be stored in
// tables as well as its value compared. Several names deliberately share a value through an alias,
// so an edit to the source constant reaches every alias of it.
inline constexpr GUID IID_IAllocatorConfig = kaze::guid_from_string("CC097E4A-2B07-435F-8DFD-99ABF7A88ACD");
inline constexpr GUID IID_IAllocatorNotifySink = kaze::guid_from_string("080BCA35-41FA-459C-9174-6E8FFB82656F");
inline constexpr GUID CLSID_FlvMux = kaze::guid_from_string("6B765D4B-0179-469C-865D-32DC835A6DEA");
inline constexpr GUID CLSID_FlvPropPage = kaze::guid_from_string("BDD2EBD2-9333-4954-92BA-F3CF1CEB92FF");
inline constexpr GUID CLSID_FmtPage = kaze::guid_from_string("F9D8BA64-F07A-40FE-A9DE-5E4A5F7CC49D");
inline constexpr GUID IID_IFlvMetaData = kaze::guid_from_string("4CDC1BB4-6CC7-4639-B924-3398B152C45F");
inline constexpr GUID IID_IFlvMuxNotifySink = kaze::guid_from_string("3635F8EB-48F3-44BE-818F-2002AA72B0BE");
inline constexpr GUID IID_IFlvMuxStats = kaze::guid_from_string("E613D635-DA27-4AE0-AD95-3EF676D4955B");
inline constexpr GUID IID_IFlvMuxConfig = kaze::guid_from_string("961BB094-94B4-4867-930E-93D219C9107F");
inline constexpr GUID IID_IAACConfig = kaze::guid_from_string("0E40F686-64CC-4BA6-99E4-01F697F4CF12");
// Shares its last two groups with brixds::IID_H264Compressor but differs at the front, so the two
// are separate interfaces and must be compared in full.
inline constexpr GUID IID_IH264Config = kaze::guid_from_string("7C26F37E-B903-11DC-8314-0800200C9A66");
}  // namespace BrixFlvSDK

namespace BrixGlint {
// IID_IEcmaArray is declared with the ECMA array itself, in base/formats/ecma_array.h.
inline constexpr GUID IID_IMetadata = kaze::guid_from_string("2D945E57-C91D-457A-95EB-8C7626CEB1C9");
inline constexpr GUID IID_ICuePoints = kaze::guid_from_string("BFF8172B-CF07-48E1-AD3F-92D518A3C984");
}  // namespace BrixGlint

namespace brixds {
// Interface, filter class and property page form a family differing in the last digit of the first
// group: A for the class, B for the page, C for the interface. Swapping two still compiles and
// merely names the wrong thing.
inline constexpr GUID IID_ICrop = kaze::guid_from_string("7086804C-C344-11DA-97A9-00508DEF94A4");
inline constexpr GUID CLSID_CropTransform = kaze::guid_from_string("7086804A-C344-11DA-97A9-00508DEF94A4");
inline constexpr GUID CLSID_CropTransformProperties = kaze::guid_from_string("7086804B-C344-11DA-97A9-00508DEF94A4");
// Same family pattern as the crop identifiers, ending in 0 for the class, 1 for its page and 2 for
// the interface.
inline constexpr GUID IID_IDeinterlace = kaze::guid_from_string("968AA342-DF8A-11DA-97C2-00508DEF94A4");
inline constexpr GUID CLSID_DeinterlaceTransform = kaze::guid_from_string("968AA340-DF8A-11DA-97C2-00508DEF94A4");
inline constexpr GUID CLSID_DeinterlaceTransformProperties = kaze::guid_from_string("968AA341-DF8A-11DA-97C2-00508DEF94A4");
// Here the first group ends in 14 for the class, 15 for the page and 16 for the interface.
inline constexpr GUID IID_IResize = kaze::guid_from_string("52215116-CE27-11DA-97B3-00508DEF94A4");
inline constexpr GUID CLSID_ResizeTransform = kaze::guid_from_string("52215114-CE27-11DA-97B3-00508DEF94A4");
inline constexpr GUID CLSID_ResizeTransformProperties = kaze::guid_from_string("52215115-CE27-11DA-97B3-00508DEF94A4");
// This family and the YUV12Conversion one below have similar names but unrelated values; asking
// for one interface with the other's identifier will not match.
inline constexpr GUID IID_IYUV12 = kaze::guid_from_string("F2D86B58-C675-11DA-97AD-00508DEF94A4");
inline constexpr GUID CLSID_YUV12Transform = kaze::guid_from_string("F2D86B56-C675-11DA-97AD-00508DEF94A4");
inline constexpr GUID CLSID_YUV12TransformProperties = kaze::guid_from_string("F2D86B57-C675-11DA-97AD-00508DEF94A4");
// The conversion family ends its first group in 724 for the class, 725 for the page and 726 for
// the interface.
inline constexpr GUID IID_IYUV12Conversion = kaze::guid_from_string("071AA726-EC04-11DA-97D6-00508DEF94A4");
inline constexpr GUID CLSID_YUV12Conversion = kaze::guid_from_string("071AA724-EC04-11DA-97D6-00508DEF94A4");
inline constexpr GUID CLSID_YUV12ConversionProperties = kaze::guid_from_string("071AA725-EC04-11DA-97D6-00508DEF94A4");
// Interface and class have unrelated values here, so neither can be derived from the other by
// changing a digit.
inline constexpr GUID IID_IFpsController = kaze::guid_from_string("E628F097-A7CC-4CF8-A4B9-C61BE6AB3FCF");
inline constexpr GUID CLSID_FpsController = kaze::guid_from_string("E72DCF37-0450-4DB3-B4DC-B1B234DF308F");
// The digits are hexadecimal, so this family runs 38 for the class, 39 for the page and then 3A
// for the interface.
inline constexpr GUID IID_IAudioLevel = kaze::guid_from_string("1AE4153A-FCA3-11DA-97E8-00508DEF94A4");
inline constexpr GUID CLSID_AudioLevelMeters = kaze::guid_from_string("1AE41538-FCA3-11DA-97E8-00508DEF94A4");
inline constexpr GUID CLSID_AudioLevelMetersProperties = kaze::guid_from_string("1AE41539-FCA3-11DA-97E8-00508DEF94A4");
inline constexpr GUID CLSID_FilterInfTee = kaze::guid_from_string("2FA13FFE-3EFE-48AA-BE01-57520A212931");
// Part of a family of four with the class, page and advanced page below: the first group ends in
// 14, 15, 16 and, for this interface, 17.
inline constexpr GUID IID_VP62Glint8E = kaze::guid_from_string("347C9A17-E0FC-11DA-97C4-00508DEF94A4");
// Not a member of that numbered family, and neither is the Prop identifier after it; both have
// values of their own.
inline constexpr GUID IID_VP62Glint8E2 = kaze::guid_from_string("D1A4850C-A15A-491D-9D4D-A2BD42A81643");
inline constexpr GUID IID_VP62Glint8Prop = kaze::guid_from_string("C2D334EA-05CC-4989-AF4F-4E95F6549533");
inline constexpr GUID CLSID_VP62Glint8E = kaze::guid_from_string("347C9A14-E0FC-11DA-97C4-00508DEF94A4");
inline constexpr GUID CLSID_VP62Glint8EProperties = kaze::guid_from_string("347C9A15-E0FC-11DA-97C4-00508DEF94A4");
inline constexpr GUID CLSID_VP62Glint8EAdvancedProperties = kaze::guid_from_string("347C9A16-E0FC-11DA-97C4-00508DEF94A4");
// Interface and class differ in the second group too, 45A2 against 45A9, so they are not a
// numbered family.
inline constexpr GUID IID_H264Compressor = kaze::guid_from_string("0D4E08E2-45A2-11DC-8314-0800200C9A66");
inline constexpr GUID CLSID_H264Compressor = kaze::guid_from_string("6C717A1C-45A9-11DC-8314-0800200C9A66");
}  // namespace brixds

namespace BrixReTrans {
inline constexpr GUID IID_IRetrans = kaze::guid_from_string("BC7BB02D-26F7-4E41-9959-C4899D0C3401");
inline constexpr GUID CLSID_ReTrans = kaze::guid_from_string("B283C84E-BF89-4E64-A26C-97649E89F298");
}  // namespace BrixReTrans

// The Nellymoser subtype the encoder and the multiplexer exchange is not in four-character form.
inline constexpr GUID MEDIASUBTYPE_NM_VALUE = kaze::guid_from_string("F5DD902B-28A4-4EAC-9080-CF6DF517DB51");

namespace BrixNMTrans {
// Also the value of MP3Trans::CLSID_MP3Trans, which is an alias of it. A change here changes what
// both filters report, and code comparing class identifiers cannot tell the two apart.
inline constexpr GUID CLSID_NMTrans = kaze::guid_from_string("FA567A44-A7B7-4442-80F4-7D97664CDE87");
// An alias, as in MP3Trans and AACTrans below, so a subtype set under one namespace compares equal
// under the others. Giving one of them its own value would break that match.
inline constexpr GUID MEDIASUBTYPE_NM = MEDIASUBTYPE_NM_VALUE;
}  // namespace BrixNMTrans

namespace MP3Trans {
// The MP3 filter answers GetClassID with the Nellymoser filter's identifier. Nothing here makes
// or finds a filter by class (the engine names its filters), so the two never collide.
inline constexpr GUID CLSID_MP3Trans = BrixNMTrans::CLSID_NMTrans;
// Built from a number rather than four letters. It still has the four-character form, so
// kaze::is_fourcc_guid accepts it, though printing it gives unprintable bytes.
inline constexpr GUID MEDIASUBTYPE_MP3 = kaze::fourcc_guid(0x00000055);
inline constexpr GUID MEDIASUBTYPE_NM = MEDIASUBTYPE_NM_VALUE;
}  // namespace MP3Trans

namespace AACTrans {
inline constexpr GUID CLSID_AACTrans = kaze::guid_from_string("BBB816EC-5E6B-4A2E-AF07-060F38439DDB");
// Numeric code again, in the same form as the MP3 subtype, so the two differ in Data1 and nowhere
// else.
inline constexpr GUID MEDIASUBTYPE_AAC = kaze::fourcc_guid(0x000000FF);
inline constexpr GUID MEDIASUBTYPE_NM = MEDIASUBTYPE_NM_VALUE;
}  // namespace AACTrans

// The multiplexer's audio pin names the same two subtypes as BrixFlvMux::InpinAudio members
// (src/mux/flv_mux_inpin.h).

inline constexpr GUID IID_IAACParams = kaze::guid_from_string("B36A8367-AB40-4144-9ACC-52B09D06886A");
inline constexpr GUID IID_ISourceConfig = kaze::guid_from_string("5406D062-A9C7-4FF7-B567-C03583453F1B");
inline constexpr GUID IID_ITimecode = kaze::guid_from_string("8AE6B0C1-929A-4321-936F-492661EB8CEB");
inline constexpr GUID IID_IConnectionConfig = kaze::guid_from_string("E2C74FB7-DDD3-4A2E-A4D5-06ACFABEDB32");
inline constexpr GUID IID_IFileConfig = kaze::guid_from_string("2ED42C33-9A3B-4592-A9CD-270166A03BE1");
inline constexpr GUID IID_IAutoAdjustConfig = kaze::guid_from_string("3C4C44F2-D0DC-48EC-A1CF-0707C82D2104");

namespace TWCore {
inline constexpr GUID IID_ICoreSettings = kaze::guid_from_string("F1ABC26B-271E-4044-B9D6-6005F3CC5BAF");
}  // namespace TWCore

// Own subtypes in four-character form (there is no FLV6).
inline constexpr GUID MEDIASUBTYPE_VP62 = kaze::fourcc_guid(kaze::fourcc_code("VP62"));
// FLV1, FLV2 and FLV3 have no rows in the subtype table of graph/media_type.cpp, unlike FLV4, FLV5
// and FLV7. The classifiers there therefore fall back to compressed, depth 0 and a code of four
// spaces.
inline constexpr GUID MEDIASUBTYPE_FLV1 = kaze::fourcc_guid(kaze::fourcc_code("FLV1"));
inline constexpr GUID MEDIASUBTYPE_FLV2 = kaze::fourcc_guid(kaze::fourcc_code("FLV2"));
inline constexpr GUID MEDIASUBTYPE_FLV3 = kaze::fourcc_guid(kaze::fourcc_code("FLV3"));
inline constexpr GUID MEDIASUBTYPE_FLV4 = kaze::fourcc_guid(kaze::fourcc_code("FLV4"));
inline constexpr GUID MEDIASUBTYPE_FLV5 = kaze::fourcc_guid(kaze::fourcc_code("FLV5"));
inline constexpr GUID MEDIASUBTYPE_FLV7 = kaze::fourcc_guid(kaze::fourcc_code("FLV7"));
// The subtype table lists this name as planar with 12 bits per pixel, and IYUV separately with the
// same figures; the identifiers are still different values and do not compare equal.
inline constexpr GUID MEDIASUBTYPE_I420 = kaze::fourcc_guid(kaze::fourcc_code("I420"));
inline constexpr GUID MEDIASUBTYPE_Y12I = kaze::fourcc_guid(kaze::fourcc_code("Y12I"));
inline constexpr GUID MEDIASUBTYPE_HDYC = kaze::fourcc_guid(kaze::fourcc_code("HDYC"));
// Uses code 0x51, while MP3Trans::MEDIASUBTYPE_MP3 uses 0x55, so the two are different subtypes in
// any comparison.
inline constexpr GUID MEDIASUBTYPE_MPEGLayer3 = kaze::fourcc_guid(0x00000051);
// A four-character-form value distinct from MEDIASUBTYPE_NM_VALUE; a pin offering one does not
// match a pin that asks for the other.
inline constexpr GUID MEDIASUBTYPE_NellyMoser = kaze::fourcc_guid(0xFFFFFFFF);
