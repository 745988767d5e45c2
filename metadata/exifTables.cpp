// The EXIF and GPS tag tables and their preparation and look-ups.
#include "exifTables.h"

#include "exifRender.h"

#include <array>
#include <vector>

// Rows in table order: tag number, name, then the columns that are set.
const TagTableRow ExifTagTable[ExifTagTableRows] = {
    {0x0001, "InteroperabilityIndex"},
    {0x0002, "InteroperabilityVersion"},
    {0x000B, "ACDComment"},
    {0x00FE, "NewSubfileType"},
    {0x00FF, "SubfileType"},
    {0x0100, "ImageWidth"},
    {0x0101, "ImageLength"},
    {0x0102, "BitsPerSample"},
    {.tagId = 0x0103, .tagName = "Compression", .valueCodes = "6:Jpeg,3:Uncompressed,1:TIFF"},
    {.tagId = 0x0106, .tagName = "PhotometricInterpretation", .valueCodes = "1:Monochrome,2:RGB,6:YCbCr"},
    {0x010A, "FillOrder"},
    {0x010D, "DocumentName"},
    {0x010E, "ImageDescription"},
    {0x010F, "Make"},
    {0x0110, "Model"},
    {0x0111, "StripOffsets"},
    {.tagId = 0x0112, .tagName = "Orientation", .valueCodes = "1:Normal,3:Rotated 180\xB0,6:CounterClockwise 90\xB0,8:Clockwise 90\xB0"},
    {0x0115, "SamplesPerPixel"},
    {0x0116, "RowsPerStrip"},
    {0x0117, "StripByteCounts"},
    {0x0118, "MinSampleValue"},
    {0x0119, "MaxSampleValue"},
    {.tagId = 0x011A, .tagName = "XResolution", .formatText = "%5.2f"},
    {.tagId = 0x011B, .tagName = "YResolution", .formatText = "%5.2f"},
    {0x011C, "PlanarConfiguration"},
    {0x011D, "PageName"},
    {0x011E, "XPosition"},
    {0x011F, "YPosition"},
    {0x0120, "FreeOffsets"},
    {0x0121, "FreeByteCounts"},
    {0x0122, "GrayReponseUnit"},
    {0x0123, "GrayReponseCurve"},
    {0x0124, "T4Options"},
    {0x0125, "T6Options"},
    {.tagId = 0x0128, .tagName = "ResolutionUnit", .valueCodes = "1:None Specified,2:Inch,3:Centimeter"},
    {0x0129, "PageNumber"},
    {0x012D, "TransferFunction"},
    {0x0131, "Software"},
    {0x0132, "DateTime"},
    {0x013B, "Artist"},
    {0x013C, "HostComputer"},
    {0x013D, "Predictor"},
    {0x013E, "WhitePoint"},
    {0x013F, "PrimaryChromaticities"},
    {0x0140, "ColorMap"},
    {0x0141, "HalfToneHints"},
    {0x0142, "TileWidth"},
    {0x0143, "TileLength"},
    {0x0144, "TileOffsets"},
    {0x0145, "TileByteCounts"},
    {0x014A, "SubIFDs"},
    {0x014C, "InkSet"},
    {0x014D, "InkNames"},
    {0x014E, "NumberOfInks"},
    {0x0150, "DotRange"},
    {0x0151, "TargetPrinter"},
    {0x0152, "ExtraSample"},
    {0x0153, "SampleFormat"},
    {0x0154, "SMinSampleValue"},
    {0x0155, "SMaxSampleValue"},
    {0x0156, "TransferRange"},
    {0x0157, "ClipPath"},
    {0x0158, "XClipPathUnits"},
    {0x0159, "YClipPathUnits"},
    {0x015A, "Indexed"},
    {0x015B, "JPEGTables"},
    {0x015F, "OPIProxy"},
    {0x0200, "JPEGProc"},
    {0x0201, "JPEGInterchangeFormat"},
    {0x0202, "JPEGInterchangeFormatLength"},
    {0x0203, "JPEGRestartInterval"},
    {0x0205, "JPEGLosslessPredictors"},
    {0x0206, "JPEGPointTransforms"},
    {0x0207, "JPEGQTables"},
    {0x0208, "JPEGDCTables"},
    {0x0209, "JPEGACTables"},
    {0x0211, "YCbCrCoefficients"},
    {0x0212, "YCbCrSubSampling"},
    {.tagId = 0x0213, .tagName = "YCbCrPositioning", .valueCodes = "1:Centered,2:Co-sited"},
    {0x0214, "ReferenceBlackWhite"},
    {0x02BC, "ExtensibleMetadataPlatform"},
    {0x0301, "Gamma"},
    {0x0302, "ICCProfileDescriptor"},
    {0x0303, "SRGBRenderingIntent"},
    {0x0304, "ImageTitle"},
    {0x03E8, "Photoshop2Info"},
    {0x03E9, "MacintoshPrintInfo"},
    {0x03EA, "XMLData"},
    {0x03EB, "Photoshop2ColorTable"},
    {0x03ED, "ResolutionInfo"},
    {0x03EE, "AlphaChannelNames"},
    {0x03EF, "DisplayInfo"},
    {0x03F0, "PStringCaption"},
    {0x03F1, "BorderInformation"},
    {0x03F2, "BackgroundColor"},
    {0x03F3, "PrintFlags"},
    {0x03F4, "BW_HalftoningInfo"},
    {0x03F5, "ColorHalftoningInfo"},
    {0x03F6, "DuotonelHalftoningInfo"},
    {0x03F7, "BW_TransferFunc"},
    {0x03F8, "ColorTransferFuncs"},
    {0x03F9, "DuotoneTransferFuncs"},
    {0x03FA, "DuotoneInageInfo"},
    {0x03FB, "EffectiveBW"},
    {0x03FC, "ObsoletePhotoshopTag1"},
    {0x03FD, "EPSOptions"},
    {0x03FE, "QuickMaskInfo"},
    {0x03FF, "ObsoletePhotoshopTag2"},
    {0x0400, "TargetLayerID"},
    {0x0401, "WorkingPath"},
    {0x0402, "LayersGroupInfo"},
    {0x0403, "ObsoletePhotoshopTag3"},
    {0x0404, "IPTCData"},
    {0x0405, "RawImageMode"},
    {0x0406, "JPEG_Quality"},
    {0x0408, "GridGuidesInfo"},
    {0x0409, "PhotoshopBGRThumbnail"},
    {0x040A, "CopyrightFlag"},
    {0x040B, "URL"},
    {0x040C, "PhotoshopThumbnail"},
    {0x040D, "GlobalAngle"},
    {0x040E, "ColorSamplersResource"},
    {0x040F, "ICC_Profile"},
    {0x0410, "Watermark"},
    {0x0411, "ICC_Untagged"},
    {0x0412, "EffectsVisible"},
    {0x0413, "SpotHalftone"},
    {0x0414, "IDsBaseValue"},
    {0x0415, "UnicodeAlphaNames"},
    {0x0416, "IndexedColorTableCount"},
    {0x0417, "TransparentIndex"},
    {0x0419, "GlobalAltitude"},
    {0x041A, "SliceInfo"},
    {0x041B, "WorkflowURL"},
    {0x041C, "JumpToXPEP"},
    {0x041D, "AlphaIdentifiers"},
    {0x041E, "URL_List"},
    {0x0421, "VersionInfo"},
    {0x0422, "EXIFInfo"},
    {0x0423, "ExifInfo2"},
    {0x0424, "XMP"},
    {0x0425, "IPTCDigest"},
    {0x0426, "PrintScaleInfo"},
    {0x0428, "PixelInfo"},
    {0x0429, "LayersComps"},
    {0x042A, "AlternateDuotoneColors"},
    {0x042B, "AlternateSpotColors"},
    {0x042D, "LayerSelectionIDs"},
    {0x042E, "HDRToningInfo"},
    {0x042F, "PrintInfo"},
    {0x0430, "LayerGroupsEnabledID"},
    {0x0431, "ColorSamplersResource2"},
    {0x0432, "MeasurementScale"},
    {0x0433, "TimelineInfo"},
    {0x0434, "SheetDisclosure"},
    {0x0435, "DisplayInfo"},
    {0x0436, "OnionSkins"},
    {0x0438, "CountInfo"},
    {0x043A, "PrintInfo2"},
    {0x043B, "PrintStyle"},
    {0x043C, "MacintoshNSPrintInfo"},
    {0x043D, "WindowsDEVMODE"},
    {0x043E, "AutoSaveFilePath"},
    {0x043F, "AutoSaveFormat"},
    {0x0440, "PathSelectionState"},
    {0x0BB7, "ClippingPathName"},
    {0x0BB8, "OriginPathInfo"},
    {0x1B58, "ImageReadyVariables"},
    {0x1B59, "ImageReadyDataSets"},
    {0x1F40, "LightroomWorkflow"},
    {0x2710, "PrintFlagsInfo"},
    {0x1000, "RelatedImageFileFormat"},
    {0x1001, "RelatedImageWidth"},
    {0x1002, "RelatedImageHeight"},
    {0x5001, "ResolutionXUnit"},
    {0x5002, "ResolutionYUnit"},
    {0x5003, "ResolutionXLengthUnit"},
    {0x5004, "ResolutionYLengthUnit"},
    {0x5005, "PrintFlags"},
    {0x5006, "PrintFlagsVersion"},
    {0x5007, "PrintFlagsCrop"},
    {0x5008, "PrintFlagsBleedWidth"},
    {0x5009, "PrintFlagsBleedWidthScale"},
    {0x500A, "HalftoneLPI"},
    {0x500B, "HalftoneLPIUnit"},
    {0x500C, "HalftoneDegree"},
    {0x500D, "HalftoneShape"},
    {0x500E, "HalftoneMisc"},
    {0x500F, "HalftoneScreen"},
    {0x5010, "JPEGQuality"},
    {0x5011, "GridSize"},
    {0x5012, "ThumbnailFormat"},
    {0x5013, "ThumbnailWidth"},
    {0x5014, "ThumbnailHeight"},
    {0x5015, "ThumbnailColorDepth"},
    {0x5016, "ThumbnailPlanes"},
    {0x5017, "ThumbnailRawBytes"},
    {0x5018, "ThumbnailSize"},
    {0x5019, "ThumbnailCompressedSize"},
    {0x501A, "ColorTransferFunction"},
    {0x501B, "ThumbnailData"},
    {0x5020, "ThumbnailImageWidth"},
    {0x5021, "ThumbnailImageHeight"},
    {0x5022, "ThumbnailBitsPerSample"},
    {0x5023, "ThumbnailCompression"},
    {0x5024, "ThumbnailPhotometricInterp"},
    {0x5025, "ThumbnailImageDescription"},
    {0x5026, "ThumbnailEquipMake"},
    {0x5027, "ThumbnailEquipModel"},
    {0x5028, "ThumbnailStripOffsets"},
    {0x5029, "ThumbnailOrientation"},
    {0x502A, "ThumbnailSamplesPerPixel"},
    {0x502B, "ThumbnailRowsPerStrip"},
    {0x502C, "ThumbnailStripBytesCount"},
    {0x502D, "ThumbnailResolutionX"},
    {0x502E, "ThumbnailResolutionY"},
    {0x502F, "ThumbnailPlanarConfig"},
    {0x5030, "ThumbnailResolutionUnit"},
    {0x5031, "ThumbnailTransferFunction"},
    {0x5032, "ThumbnailSoftwareUsed"},
    {0x5033, "ThumbnailDateTime"},
    {0x5034, "ThumbnailArtist"},
    {0x5035, "ThumbnailWhitePoint"},
    {0x5036, "ThumbnailPrimaryChromaticities"},
    {0x5037, "ThumbnailYCbCrCoefficients"},
    {0x5038, "ThumbnailYCbCrSubsampling"},
    {0x5039, "ThumbnailYCbCrPositioning"},
    {0x503A, "ThumbnailRefBlackWhite"},
    {0x503B, "ThumbnailCopyRight"},
    {0x5090, "LuminanceTable"},
    {0x5091, "ChrominanceTable"},
    {0x5100, "FrameDelay"},
    {0x5101, "LoopCount"},
    {0x5110, "PixelUnit"},
    {0x5111, "PixelPerUnitX"},
    {0x5112, "PixelPerUnitY"},
    {0x5113, "PaletteHistogram"},
    {0x800D, "ImageID"},
    {0x80E3, "Matteing"},
    {0x80E4, "DataType"},
    {0x80E5, "ImageDepth"},
    {0x80E6, "TileDepth"},
    {0x828D, "CFARepeatPatternDim"},
    {0x828E, "CFAPattern"},
    {0x828F, "BatteryLevel"},
    {0x8298, "Copyright"},
    {.tagId = 0x829A, .tagName = "ExposureTime", .formatText = "%s sec"},
    {.tagId = 0x829D, .tagName = "FNumber", .formatText = "F%0.1f"},
    {.tagId = 0x83BB, .tagName = "IPTC/NAA", .caption = "IPTC/NAA"},
    {0x84E3, "IT8RasterPadding"},
    {0x84E5, "IT8ColorTable"},
    {0x8649, "ImageResourceInformation"},
    {0x8769, "ExifOffset"},
    {0x8773, "InterColorProfile"},
    {.tagId = 0x8822, .tagName = "ExposureProgram", .valueCodes = "0:Unidentified,1:Manual,2:Normal,3:Aperture priority,4:Shutter priority,5:Creative(slow),6:Action(high-speed),7:Portrait mode,8:Landscape mode"},
    {0x8824, "SpectralSensitivity"},
    {0x8825, "GPSInfo"},
    {0x8827, "ISOSpeedRatings"},
    {0x8828, "OECF"},
    {0x8829, "Interlace"},
    {0x882A, "TimeZoneOffset"},
    {0x882B, "SelfTimerMode"},
    {0x9000, "ExifVersion"},
    {0x9003, "DateTimeOriginal"},
    {0x9004, "DateTimeDigitized"},
    {.tagId = 0x9101, .tagName = "ComponentsConfiguration", .renderProc = RenderComponents},
    {0x9102, "CompressedBitsPerPixel"},
    {.tagId = 0x9201, .tagName = "ShutterSpeedValue", .renderProc = RenderShutterSpeed},
    {.tagId = 0x9202, .tagName = "ApertureValue", .formatText = "F%0.1f"},
    {0x9203, "BrightnessValue"},
    {0x9204, "ExposureBiasValue"},
    {.tagId = 0x9205, .tagName = "MaxApertureValue", .formatText = "F%0.1f"},
    {0x9206, "SubjectDistance"},
    {.tagId = 0x9207, .tagName = "MeteringMode", .valueCodes = "0:Unknown,1:Average,2:Center,3:Spot,4:MultiSpot,5:MultiSegment,6:Partial"},
    {.tagId = 0x9208, .tagName = "LightSource", .valueCodes = "0:Unidentified,1:Daylight,2:Fluorescent,3:Tungsten,10:Flash,17:Std A,18:Std B,19:Std C"},
    {.tagId = 0x9209, .tagName = "Flash", .renderProc = RenderFlash},
    {.tagId = 0x920A, .tagName = "FocalLength", .formatText = "%5.2f mm"},
    {0x920B, "FlashEnergy"},
    {0x920C, "SpatialFrequencyResponse"},
    {0x920D, "Noise"},
    {0x920E, "FocalPlaneXResolution"},
    {0x920F, "FocalPlaneYResolution"},
    {.tagId = 0x9210, .tagName = "FocalPlaneResolutionUnit", .valueCodes = "1:None Specified,2:Inch,3:Centimeter"},
    {0x9211, "ImageNumber"},
    {0x9212, "SecurityClassification"},
    {0x9213, "ImageHistory"},
    {0x9214, "SubjectLocation"},
    {0x9215, "ExposureIndex"},
    {0x9216, "TIFF/EPStandardID"},
    {0x9217, "SensingMethod"},
    {0x923F, "StoNits"},
    {0x927C, "MakerNote"},
    {.tagId = 0x9286, .tagName = "UserComment", .renderProc = RenderUserComment},
    {0x9290, "SubSecTime"},
    {0x9291, "SubSecTimeOriginal"},
    {0x9292, "SubSecTimeDigitized"},
    {0x953C, "ImageSourceData"},
    {.tagId = 0x9C9B, .tagName = "Title", .renderProc = RenderXpText},
    {.tagId = 0x9C9C, .tagName = "Comments", .renderProc = RenderXpText},
    {.tagId = 0x9C9D, .tagName = "Author", .renderProc = RenderXpText},
    {.tagId = 0x9C9E, .tagName = "Keywords", .renderProc = RenderXpText},
    {.tagId = 0x9C9F, .tagName = "Subject", .renderProc = RenderXpText},
    {0xA000, "FlashPixVersion"},
    {.tagId = 0xA001, .tagName = "ColorSpace", .valueCodes = "0:sBW,1:sRGB"},
    {0xA002, "ExifImageWidth"},
    {0xA003, "ExifImageLength"},
    {0xA004, "RelatedSoundFile"},
    {0xA005, "InteroperabilityOffset"},
    {0xA20B, "FlashEnergy"},
    {0xA20C, "SpatialFrequencyResponse"},
    {0xA20E, "FocalPlaneXResolution"},
    {0xA20F, "FocalPlaneYResolution"},
    {.tagId = 0xA210, .tagName = "FocalPlaneResolutionUnit", .valueCodes = "1:None Specified,2:Inch,3:Centimeter"},
    {0xA211, "ImageNumber"},
    {0xA212, "SecurityClassification"},
    {0xA213, "ImageHistory"},
    {0xA214, "SubjectLocation"},
    {0xA215, "ExposureIndex"},
    {.tagId = 0xA216, .tagName = "TIFF/EPStandardID", .caption = "TIFF/EPStandardID"},
    {.tagId = 0xA217, .tagName = "SensingMethod", .valueCodes = "0:Unknown,1:MonochromeArea,2:OneChipColorArea,3:TwoChipColorArea,4:ThreeChipColorArea,5:ColorSequentialArea,6:MonochromeLinear,7:TriLinear,8:ColorSequentialLinear"},
    {.tagId = 0xA300, .tagName = "FileSource", .valueCodes = "1:Unknown,3:Digital Still Camera"},
    {.tagId = 0xA301, .tagName = "SceneType", .valueCodes = "0:Unknown,1:Directly Photographed"},
    {0xA302, "CFAPattern"},
    {.tagId = 0xA401, .tagName = "CustomRendered", .valueCodes = "0:Normal process,1:Custom process"},
    {.tagId = 0xA402, .tagName = "ExposureMode", .valueCodes = "0:Auto,1:Manual,2:Auto bracket"},
    {.tagId = 0xA403, .tagName = "WhiteBalance", .valueCodes = "0:Auto,1:Manual"},
    {0xA404, "DigitalZoomRatio"},
    {.tagId = 0xA405, .tagName = "FocalLengthin35mmFilm", .caption = "Focal Length in 35mm Film", .formatText = "%5.2f mm"},
    {.tagId = 0xA406, .tagName = "SceneCaptureType", .valueCodes = "0:Standard,1:Landscape,2:Portrait,3:Night scene"},
    {.tagId = 0xA407, .tagName = "GainControl", .valueCodes = "0:None,1:Low gain up,2:High gain up,3:Low gain down,4:High gain down"},
    {.tagId = 0xA408, .tagName = "Contrast", .valueCodes = "0:Normal,1:Soft,2:Hard"},
    {.tagId = 0xA409, .tagName = "Saturation", .valueCodes = "0:Normal,1:Low,2:High"},
    {.tagId = 0xA40A, .tagName = "Sharpness", .valueCodes = "0:Normal,1:Soft,2:Hard"},
    {0xA40B, "DeviceSettingDescription"},
    {.tagId = 0xA40C, .tagName = "SubjectDistanceRange", .valueCodes = "0:Unknown,1:Macro,2:Close view,3:Distant view"},
    {0xA420, "ImageUniqueID"},
    {0x0000, "Unknown"}, // the default row: every tag no table knows
};

// Unlike the EXIF table, this one has no default row of its own: a tag it lacks falls back to the
// EXIF default row through LookupTagRow. Its rows run in tag order from 0x0000 to 0x001E, so a
// row's index equals its tag number, but look-ups still compare tags rather than relying on that.
const TagTableRow GpsTagTable[GpsTagTableRows] = {
    {0x0000, "GPSVersionID"},
    {0x0001, "GPSLatitudeRef"},
    {.tagId = 0x0002, .tagName = "GPSLatitude", .renderProc = RenderGpsCoordinate},
    {0x0003, "GPSLongitudeRef"},
    {.tagId = 0x0004, .tagName = "GPSLongitude", .renderProc = RenderGpsCoordinate},
    {.tagId = 0x0005, .tagName = "GPSAltitudeRef", .valueCodes = "0:Sealevel"},
    {0x0006, "GPSAltitude"},
    {.tagId = 0x0007, .tagName = "GPSTimeStamp", .renderProc = RenderGpsTime},
    {0x0008, "GPSSatellites"},
    {0x0009, "GPSStatus"},
    {0x000A, "GPSMeasureMode"},
    {0x000B, "GPSDOP"},
    {0x000C, "GPSSpeedRef"},
    {0x000D, "GPSSpeed"},
    {0x000E, "GPSTrackRef"},
    {0x000F, "GPSTrack"},
    {0x0010, "GPSImageDirectionRef"},
    {0x0011, "GPSImageDirection"},
    {0x0012, "GPSMapDatum"},
    {0x0013, "GPSDestLatitudeRef"},
    {.tagId = 0x0014, .tagName = "GPSDestLatitude", .renderProc = RenderGpsCoordinate},
    {0x0015, "GPSDestLongitudeRef"},
    {.tagId = 0x0016, .tagName = "GPSDestLongitude", .renderProc = RenderGpsCoordinate},
    {0x0017, "GPSDestBearingkRef"},
    {0x0018, "GPSDestBearing"},
    {0x0019, "GPSDestDistanceRef"},
    {0x001A, "GPSDestDistance"},
    {0x001B, "GPSProcessingMode"},
    {0x001C, "GPSAreaInformation"},
    {0x001D, "GPSDateStamp"},
    {0x001E, "GPSDifferential"},
};

namespace {

// Builds a table entry from a constant row by copying its columns. The one derived column is the
// caption: a row whose caption starts with a zero character gets its name split before capitals
// instead, so "ExposureTime" is shown as "Exposure Time" while the row 0xA405 keeps its given
// "Focal Length in 35mm Film".
TTagEntry PreparedRow(const TagTableRow& row)
{
    TTagEntry entry;
    entry.tagId = row.tagId;
    entry.tagName = row.tagName;
    // Tests only the first character, so any caption of length one or more is taken as written,
    // even when it just repeats the name (as for "IPTC/NAA").
    entry.caption = *row.caption ? std::string(row.caption) : SplitCapitals(row.tagName);
    entry.valueCodes = row.valueCodes;
    entry.formatText = row.formatText;
    entry.renderProc = row.renderProc;
    return entry;
}

// Holds the entries that every look-up reads: both tables with captions already filled in, plus a
// direct index from tag number to EXIF row. All of it is built once and never written afterwards.
struct PreparedTables {
    std::array<TTagEntry, ExifTagTableRows> exif;
    std::array<TTagEntry, GpsTagTableRows> gps;
    // Row of each tag number in the EXIF table (its first row), the default row's
    // index where there is none: every tag of a walk is looked up, so no search.
    std::vector<uint16_t> exifRowOfTag;

    // The index has one slot for each 16-bit tag number, 65536 in all, and each slot starts at
    // 336, the default row's index, which fits in uint16_t. Any tag that no row names therefore
    // resolves to "Unknown" without a special case.
    PreparedTables() : exifRowOfTag(0x10000, static_cast<uint16_t>(ExifTagTableRows - 1))
    {
        for (size_t i = 0; i < ExifTagTableRows; ++i)
            exif[i] = PreparedRow(ExifTagTable[i]);
        for (size_t i = 0; i < GpsTagTableRows; ++i)
            gps[i] = PreparedRow(GpsTagTable[i]);
        // Starts at 336, and the check-then-decrement runs i from 335 down to 0, so the default
        // row is never written into the index. Walking backwards lets a lower row overwrite a
        // higher one, so the first row wins if a tag number repeats. A direct index is needed here
        // because the rows are not sorted by tag (0x2710 comes before 0x1000), which rules out a
        // binary search.
        for (size_t i = ExifTagTableRows - 1; i-- > 0;)
            exifRowOfTag[exif[i].tagId] = static_cast<uint16_t>(i);
    }
};

// Built on first use; the initialisation of a function's static is thread-safe, so
// two parsers constructed at once prepare the tables exactly once. Read-only after.
const PreparedTables& Tables()
{
    // A function-local static is constructed on the first call, and C++ guarantees that this
    // initialisation happens once even when threads race for it. The tables then live until
    // program exit, so references and pointers returned from them stay valid.
    static const PreparedTables tables;
    return tables;
}

} // namespace

// Calling this forces the one-time build up front, so the first directory walk does not pay for
// preparing the tables and the index.
void PrepareTagTables() { Tables(); }

// Points at ExifTagTableRows prepared entries, with the default row last; the pointer stays valid
// for the life of the program.
const TTagEntry* PreparedExifTable() { return Tables().exif.data(); }

// Points at GpsTagTableRows prepared entries, which have no default row among them.
const TTagEntry* PreparedGpsTable() { return Tables().gps.data(); }

// The last EXIF entry: tag 0 with name "Unknown", whose caption is also "Unknown" because a single
// capital gets no split. Callers such as WalkEntries recognise it by its tag number 0.
const TTagEntry& DefaultTagRow() { return Tables().exif[ExifTagTableRows - 1]; }

// Inserts a space before a capital letter only when the character before it is not a capital, so
// runs of capitals stay together. For example, "FocalPlaneXResolution" becomes "Focal Plane
// XResolution". Digits and punctuation count as non-capitals, so "TIFF/EPStandardID" becomes
// "TIFF/ EPStandard ID". Only ASCII 'A' to 'Z' count as capitals.
std::string SplitCapitals(const std::string& name)
{
    // Returning early here keeps name[0] below from reading a character that does not exist.
    if (name.empty())
        return {};
    // The first character is copied as it is, and afterCapital starts true, so the text never
    // begins with a space and a capital in second place gets none either ("ISOSpeedRatings"
    // becomes "ISOSpeed Ratings").
    std::string out(1, name[0]);
    bool afterCapital = true;
    for (size_t i = 1; i < name.size(); ++i) {
        const char c = name[i];
        if (c >= 'A' && c <= 'Z') {
            if (!afterCapital)
                out += ' ';
            afterCapital = true;
        } else {
            afterCapital = false;
        }
        out += c;
    }
    return out;
}

// A primary directory is answered from the index in constant time. Any other kind scans the 31 GPS
// rows and takes the first whose tag matches. Both paths return a reference into the static
// tables, never a temporary.
const TTagEntry& LookupTagRow(int tagId, DirectoryKind kind)
{
    const PreparedTables& t = Tables();
    if (kind == DirectoryKind::Primary) {
        // Tag 0 and values outside the 16-bit range skip the index, which also keeps the subscript
        // within its 65536 slots. Tag 0 would reach the default row either way, since no EXIF row
        // but the last has that number.
        if (tagId > 0 && tagId <= 0xFFFF)
            return t.exif[t.exifRowOfTag[static_cast<size_t>(tagId)]];
    } else {
        // In the GPS table, tag 0 finds "GPSVersionID" rather than the default row.
        for (const TTagEntry& row : t.gps)
            if (row.tagId == tagId)
                return row;
    }
    // Reached for a primary tag out of range, or for a GPS tag above 0x001E or otherwise absent.
    return DefaultTagRow();
}

// Returns a row index, not a tag number. The comparison ignores case, and the first match wins, so
// "FlashEnergy" gives the row of 0x920B rather than that of 0xA20B, and "PrintFlags" gives the row
// of 0x03F3 rather than that of 0x5005.
int32_t TableRowOfName(const std::string& name)
{
    const PreparedTables& t = Tables();
    // The bound i + 1 < ExifTagTableRows stops before the default row, so "Unknown" yields -1 and
    // never the index of the default row.
    for (size_t i = 0; i + 1 < ExifTagTableRows; ++i)
        if (SameTextAscii(t.exif[i].tagName, name))
            return static_cast<int32_t>(i);
    return -1;
}
