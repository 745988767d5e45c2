// The quality a JPEG was made at, estimated from its luminance quantisation table:
// the quality whose libjpeg-scaled standard table lies nearest to it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string_view>

struct QualityEstimate {
    int quality = 0;            // 1 to 100
    bool standardTable = false; // the table is libjpeg's standard table scaled for quality, exactly
};

// table: the 64 entries in natural (row by row) order. Nearest means the smallest
// sum of absolute differences; both libjpeg's baseline-limited tables (entries up
// to 255) and its full ones (up to 32767) count, so files made with and without
// force_baseline are recognised alike. A tie goes to the lower quality.
QualityEstimate EstimateQualityFromTable(const std::array<uint16_t, 64>& table);

// The estimate for a JPEG stream from the table of its first component; nothing
// when libjpeg cannot read the stream's header.
std::optional<QualityEstimate> EstimateJpegQuality(std::string_view jpeg);
