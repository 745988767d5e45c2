// How much a parse of the EXIF directories builds. The fields the rest of the library
// needs (image size and where it is stored, make, model, dates, the thumbnail link, the
// maker note) are captured in both modes, and the sections are read and linked alike.
#pragma once

enum class BuildMode {
    StructureOnly, // no value rendered, no tag listed: for a reader that drops the metadata anyway
    Full,          // the rendered trace, the maker-note trace and the tag list
};
