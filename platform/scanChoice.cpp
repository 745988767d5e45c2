#include "scanChoice.h"

#include <algorithm>
#include <array>
#include <bit>
#include <climits>
#include <cstring>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

namespace {

// Natural (row by row) index of the k-th coefficient in zigzag order.
constexpr int ZigZag[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,
                            12, 19, 26, 33, 40, 48, 41, 34, 27, 20, 13, 6,  7,  14, 21, 28,
                            35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23, 30, 37, 44, 51,
                            58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

// Bits held back in the first AC scans: 0 to MaxAl, each sent by a refinement scan.
constexpr int MaxAl = 3;
constexpr int MaxComponents = 4;

struct Band {
    int Ss, Se;
};
// The AC bands of the candidate first scans: whole, or split after coefficient 2, 5 or 8.
constexpr Band Bands[] = {{1, 63}, {1, 2}, {3, 63}, {1, 5}, {6, 63}, {1, 8}, {9, 63}};
constexpr int BandCount = static_cast<int>(std::size(Bands));
struct Split {
    int low, high; // indices into Bands; high -1: one band
};
constexpr Split Splits[] = {{0, -1}, {1, 2}, {3, 4}, {5, 6}};

constexpr uint64_t BandMask(int Ss, int Se)
{
    return (Se == 63 ? ~uint64_t{0} : (uint64_t{1} << (Se + 1)) - 1) & ~((uint64_t{1} << Ss) - 1);
}

// Symbol counts of one Huffman table in one scan, and the bits sent beside the codes.
struct Tally {
    uint32_t freq[256];
    uint64_t extraBits;
};

// A pending run of blocks without further coefficients (EOBRUN), and the correction
// bits of a refinement scan waiting with it.
struct EndRun {
    uint32_t blocks;
    uint32_t bits;
};

void EndTheRun(Tally& t, EndRun& run)
{
    if (run.blocks == 0)
        return;
    const int n = std::bit_width(run.blocks) - 1;
    ++t.freq[n << 4];
    t.extraBits += static_cast<uint64_t>(n);
    run = {};
}

// One DC difference of a first DC scan: its size, then the size's bits.
void CodeDc(Tally& t, int diff)
{
    const int size = std::bit_width(static_cast<unsigned>(diff < 0 ? -diff : diff));
    ++t.freq[size];
    t.extraBits += static_cast<uint64_t>(size);
}

// The first scans of one component at one Al. Every band of Bands is made of whole
// zones between the split points; each coefficient's symbol is counted once, in its
// zone, with its zeros counted from the coefficient before it wherever that lies (as
// in the whole band). A high band counts the zeros of its first coefficient from its
// own start instead: boundary holds that difference per split point (counts that may
// go below zero, in unsigned arithmetic, until the band's sum). The end-of-band runs
// go straight into each band's counts.
constexpr int SplitAfter[] = {2, 5, 8};
constexpr int SplitPoints = static_cast<int>(std::size(SplitAfter));
constexpr int ZoneCount = SplitPoints + 1;

constexpr int ZoneOf(int k)
{
    int zone = 0;
    while (zone < SplitPoints && k > SplitAfter[zone])
        ++zone;
    return zone;
}

struct FirstScanTallies {
    Tally zone[ZoneCount];
    Tally boundary[SplitPoints];
};

} // namespace

struct ScanTallies {
    int components;
    int dcTable[MaxComponents];
    // DC first scans at Al 0 and 1, per table slot; the refinement sends one bit a block.
    Tally dc[2][NUM_HUFF_TBLS];
    uint64_t dcBlocks; // blocks of the interleaved DC scan, dummies at the edges included
    // The DC first scans of each component alone (its own blocks row by row), at Al 0 and 1.
    Tally dcAlone[2][MaxComponents];
    Tally first[MaxComponents][MaxAl + 1][BandCount];
    EndRun firstRun[MaxComponents][MaxAl + 1][BandCount];
    FirstScanTallies firstParts[MaxComponents][MaxAl + 1]; // what first is composed of
    // [a]: the refinement with Ah a and Al a - 1 over the whole band (a from 1).
    Tally refine[MaxComponents][MaxAl + 1];
    EndRun refineRun[MaxComponents][MaxAl + 1];
};

namespace {

// One block's AC coefficients in zigzag order: the bit length of each magnitude, and
// per Al the coefficients that are not zero once Al bits are dropped.
struct BlockBits {
    uint8_t length[64];
    uint64_t nonZero[MaxAl + 1];
};

// Which of 64 magnitudes are above threshold, as bits.
uint64_t MagnitudesAbove(const uint16_t* magnitude, int threshold)
{
#ifdef __SSE2__
    // Eight at a time: the scalar loop's branches mispredict on every photo.
    const __m128i limit = _mm_set1_epi16(static_cast<short>(threshold));
    uint64_t mask = 0;
    for (int i = 0; i < 4; ++i) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude + 16 * i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(magnitude + 16 * i + 8));
        const __m128i above = _mm_packs_epi16(_mm_cmpgt_epi16(a, limit), _mm_cmpgt_epi16(b, limit));
        mask |= static_cast<uint64_t>(static_cast<uint32_t>(_mm_movemask_epi8(above))) << (16 * i);
    }
    return mask;
#else
    uint64_t mask = 0;
    for (int k = 0; k < 64; ++k)
        mask |= static_cast<uint64_t>(magnitude[k] > threshold) << k;
    return mask;
#endif
}

void ReadBlock(const JCOEF* block, BlockBits& b)
{
    // Magnitudes in zigzag order, capped where 16 bits would not fit a symbol's size
    // (libjpeg refuses such a coefficient when it writes it anyway).
    alignas(16) uint16_t natural[64];
#ifdef __SSE2__
    // Eight at a time, in natural order; the saturating negation caps -32768 itself.
    static_assert(sizeof(JCOEF) == sizeof(uint16_t));
    const __m128i zero = _mm_setzero_si128();
    for (int i = 0; i < 64; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(block + i));
        _mm_store_si128(reinterpret_cast<__m128i*>(natural + i), _mm_max_epi16(v, _mm_subs_epi16(zero, v)));
    }
#else
    for (int i = 0; i < 64; ++i) {
        const int v = block[i];
        natural[i] = static_cast<uint16_t>(std::min(v < 0 ? -v : v, 0x7FFF));
    }
#endif
    alignas(16) uint16_t magnitude[64];
    magnitude[0] = 0; // the DC goes in scans of its own
    for (int k = 1; k < 64; ++k)
        magnitude[k] = natural[ZigZag[k]];
    for (int al = 0; al <= MaxAl; ++al)
        b.nonZero[al] = MagnitudesAbove(magnitude, (1 << al) - 1);
    for (uint64_t left = b.nonZero[0]; left; left &= left - 1) {
        const int k = std::countr_zero(left);
        b.length[k] = static_cast<uint8_t>(std::bit_width(static_cast<unsigned>(magnitude[k])));
    }
}

// Set bits, without the library call that a build for the plain x86-64 makes of it.
int Ones(uint64_t x)
{
    x -= (x >> 1) & 0x5555555555555555u;
    x = (x & 0x3333333333333333u) + ((x >> 2) & 0x3333333333333333u);
    x = (x + (x >> 4)) & 0x0F0F0F0F0F0F0F0Fu;
    return static_cast<int>((x * 0x0101010101010101u) >> 56);
}

// Every band of Bands at once, in one walk over the block's coefficients at Al.
void TallyFirstBands(FirstScanTallies& f, Tally* bands, EndRun* run, const BlockBits& b, int al)
{
    static_assert(BandCount == 1 + 2 * SplitPoints, "the whole band, then a low and a high band per split point");
    static constexpr auto Zones = [] {
        std::array<uint8_t, 64> zones{};
        for (int k = 0; k < 64; ++k)
            zones[static_cast<size_t>(k)] = static_cast<uint8_t>(ZoneOf(k));
        return zones;
    }();
    const uint64_t m = b.nonZero[al];
    int last = 0;
    for (uint64_t left = m; left; left &= left - 1) {
        const int k = std::countr_zero(left);
        const int r = k - last - 1;
        last = k;
        const int size = b.length[k] - al;
        Tally& z = f.zone[Zones[static_cast<size_t>(k)]];
        z.freq[0xF0] += static_cast<uint32_t>(r >> 4); // 16 zeros at a time
        ++z.freq[((r & 15) << 4) | size];
        z.extraBits += static_cast<uint64_t>(size);
    }
    for (int point = 0; point < SplitPoints; ++point) {
        const int after = SplitAfter[point];
        const uint64_t lowMask = (uint64_t{2} << after) - 1;
        const uint64_t high = m & ~lowMask;
        const uint64_t low = m & lowMask;
        const int before = low ? 63 - std::countl_zero(low) : 0;
        if (!high || before == after)
            continue;
        const int k = std::countr_zero(high);
        const int size = b.length[k] - al;
        const int whole = k - before - 1, own = k - after - 1;
        Tally& c = f.boundary[point];
        c.freq[0xF0] -= static_cast<uint32_t>((whole >> 4) - (own >> 4));
        ++c.freq[((own & 15) << 4) | size];
        --c.freq[((whole & 15) << 4) | size];
    }
    for (int band = 0; band < BandCount; ++band) {
        if (m & BandMask(Bands[band].Ss, Bands[band].Se))
            EndTheRun(bands[band], run[band]);
        if (!(m >> Bands[band].Se & 1) && ++run[band].blocks == 0x7FFF)
            EndTheRun(bands[band], run[band]);
    }
}

// Adds the zones (and the boundary) that make each band to its counts.
void ComposeBands(const FirstScanTallies& f, Tally* bands)
{
    const auto add = [](Tally& to, const Tally& from) {
        for (int s = 0; s < 256; ++s)
            to.freq[s] += from.freq[s];
        to.extraBits += from.extraBits;
    };
    for (int band = 0; band < BandCount; ++band) {
        const int first = ZoneOf(Bands[band].Ss), last = ZoneOf(Bands[band].Se);
        for (int zone = first; zone <= last; ++zone)
            add(bands[band], f.zone[zone]);
        if (first > 0)
            add(bands[band], f.boundary[first - 1]);
    }
}

// A refinement scan over 1..63 with Ah = al + 1 (G.1.2.3): coefficients that become
// non-zero at this bit are coded with their run and sign; those already non-zero send
// one correction bit each, which wait with the run they fall into.
void TallyRefine(Tally& t, EndRun& run, const BlockBits& b, int al)
{
    constexpr int Ss = 1, Se = 63;
    const uint64_t band = BandMask(Ss, Se);
    const uint64_t nonZero = b.nonZero[al] & band;
    const uint64_t before = b.nonZero[al + 1] & band;
    const uint64_t fresh = nonZero & ~before;
    const int eob = fresh ? 63 - std::countl_zero(fresh) : -1;
    t.extraBits += static_cast<uint64_t>(Ones(before)); // every correction bit, sooner or later
    int r = 0;
    uint32_t waiting = 0; // correction bits since the last code
    int last = Ss - 1;
    for (uint64_t left = nonZero; left; left &= left - 1) {
        const int k = std::countr_zero(left);
        r += k - last - 1;
        last = k;
        if (k <= eob) {
            for (; r > 15; r -= 16) {
                EndTheRun(t, run);
                ++t.freq[0xF0];
                waiting = 0;
            }
        }
        if (before >> k & 1) {
            ++waiting;
            continue;
        }
        EndTheRun(t, run);
        ++t.freq[(r << 4) | 1];
        t.extraBits += 1; // the sign
        waiting = 0;
        r = 0;
    }
    r += Se - last;
    if (r > 0 || waiting > 0) {
        ++run.blocks;
        run.bits += waiting;
        // libjpeg sends a run before its correction bits could overflow its buffer.
        if (run.blocks == 0x7FFF || run.bits > 1000 - 64 + 1)
            EndTheRun(t, run);
    }
}

// The optimal table for these counts, limited to 16 bits, as the JPEG standard's
// Annex K.2 (and libjpeg) make it: one code point is reserved so that no code is all
// ones; the least frequent symbols are merged first, the later of equals first.
// bits[1..16]: how many codes each length has; symbols: the symbols in the order that
// takes those lengths (by their first sizes, then by their values); count: how many.
struct OptimalCode {
    int bits[17];
    uint8_t symbols[256];
    int count;
};

void MakeOptimalCode(const uint32_t freq[256], OptimalCode& code)
{
    int used[257];
    long weight[257];
    int n = 0;
    for (int s = 0; s < 256; ++s)
        if (freq[s] != 0) {
            used[n] = s;
            weight[n++] = freq[s];
        }
    used[n] = 256;
    weight[n++] = 1;
    int codeSize[257] = {};
    int others[257];
    std::fill(others, others + n, -1);
    for (;;) {
        int c1 = -1, c2 = -1;
        long v = LONG_MAX;
        for (int i = 0; i < n; ++i)
            if (weight[i] != 0 && weight[i] <= v) {
                v = weight[i];
                c1 = i;
            }
        v = LONG_MAX;
        for (int i = 0; i < n; ++i)
            if (weight[i] != 0 && weight[i] <= v && i != c1) {
                v = weight[i];
                c2 = i;
            }
        if (c2 < 0)
            break;
        weight[c1] += weight[c2];
        weight[c2] = 0;
        for (++codeSize[c1]; others[c1] >= 0; ++codeSize[c1])
            c1 = others[c1];
        others[c1] = c2;
        for (++codeSize[c2]; others[c2] >= 0; ++codeSize[c2])
            c2 = others[c2];
    }
    int bits[33] = {};
    for (int i = 0; i < n; ++i)
        if (codeSize[i] > 0)
            ++bits[std::min(codeSize[i], 32)];
    for (int i = 32; i > 16; --i)
        while (bits[i] > 0) {
            int j = i - 2;
            while (bits[j] == 0)
                --j;
            bits[i] -= 2;
            bits[i - 1]++;
            bits[j + 1] += 2;
            bits[j]--;
        }
    int top = 16;
    while (top > 0 && bits[top] == 0)
        --top;
    if (top > 0)
        bits[top]--; // the reserved code point
    std::copy(bits, bits + 17, code.bits);
    int m = 0;
    for (int size = 1; size <= 32; ++size)
        for (int i = 0; i < n; ++i)
            if (codeSize[i] == size && used[i] != 256)
                code.symbols[m++] = static_cast<uint8_t>(used[i]);
    code.count = m;
}

// The bits of the codes of the optimal table for these counts; in symbols, how many
// symbols the table holds.
uint64_t CodedBits(const uint32_t freq[256], int& symbols)
{
    OptimalCode code;
    MakeOptimalCode(freq, code);
    uint64_t total = 0;
    int at = 0;
    for (int length = 1; length <= 16; ++length)
        for (int c = 0; c < code.bits[length] && at < code.count; ++c)
            total += static_cast<uint64_t>(freq[code.symbols[at++]]) * static_cast<uint64_t>(length);
    symbols = code.count;
    return total;
}

// A DHT segment of one table: marker, length, slot, 16 counts, the symbols.
uint64_t TableBytes(int symbols) { return 2 + 2 + 1 + 16 + static_cast<uint64_t>(symbols); }
// An SOS segment for a scan of n components.
uint64_t ScanHeaderBytes(int n) { return 2 + 2 + 1 + 2 * static_cast<uint64_t>(n) + 3; }

// The size of a scan of one table: header, table and data (padded to a whole byte).
uint64_t ScanBytes(const Tally& t)
{
    int symbols = 0;
    const uint64_t bits = CodedBits(t.freq, symbols) + t.extraBits;
    return ScanHeaderBytes(1) + TableBytes(symbols) + (bits + 7) / 8;
}

// The DC: whole, or with one bit held back and sent by a refinement of one bit a block.
struct DcPlan {
    int al = 0;            // the bits held back
    bool alone = false;    // one first scan per component (each with a table of its own)
    uint64_t bytes = 0;    // its scans' reckoned size
};

DcPlan ChooseDc(const ScanTallies& t)
{
    const int n = t.components;
    uint64_t dcBytes[2];
    for (int al = 0; al < 2; ++al) {
        dcBytes[al] = ScanHeaderBytes(n);
        uint64_t bits = 0;
        for (int table = 0; table < NUM_HUFF_TBLS; ++table) {
            const Tally& dc = t.dc[al][table];
            if (std::none_of(dc.freq, dc.freq + 256, [](uint32_t f) { return f != 0; }))
                continue;
            int symbols = 0;
            bits += CodedBits(dc.freq, symbols) + dc.extraBits;
            dcBytes[al] += TableBytes(symbols);
        }
        dcBytes[al] += (bits + 7) / 8;
    }
    const uint64_t dcRefineBytes = ScanHeaderBytes(n) + (t.dcBlocks + 7) / 8;
    DcPlan plan = dcBytes[1] + dcRefineBytes < dcBytes[0] ? DcPlan{1, false, dcBytes[1] + dcRefineBytes}
                                                          : DcPlan{0, false, dcBytes[0]};
    if (n == 1)
        return plan;
    // One scan per component: the blocks go row by row, and each component's
    // differences get a table of their own, for more headers.
    for (int al = 0; al < 2; ++al) {
        uint64_t bytes = al ? dcRefineBytes : 0;
        for (int ci = 0; ci < n; ++ci)
            bytes += ScanBytes(t.dcAlone[al][ci]);
        if (bytes < plan.bytes)
            plan = {al, true, bytes};
    }
    return plan;
}

// A component's AC: the precision and the split of its bands that cost least with
// their refinements.
struct AcPlan {
    int al = 0;
    int split = 0;      // index in Splits
    uint64_t bytes = 0; // its scans' reckoned size, refinements included
};

AcPlan ChooseAc(const ScanTallies& t, int ci)
{
    uint64_t refineBytes[MaxAl + 1] = {};
    for (int a = 1; a <= MaxAl; ++a)
        refineBytes[a] = ScanBytes(t.refine[ci][a]);
    AcPlan plan;
    plan.bytes = UINT64_MAX;
    for (int al = 0; al <= MaxAl; ++al) {
        uint64_t refinements = 0;
        for (int a = 1; a <= al; ++a)
            refinements += refineBytes[a];
        for (int split = 0; split < static_cast<int>(std::size(Splits)); ++split) {
            const Split& s = Splits[split];
            uint64_t bytes = refinements + ScanBytes(t.first[ci][al][s.low]);
            if (s.high >= 0)
                bytes += ScanBytes(t.first[ci][al][s.high]);
            if (bytes < plan.bytes)
                plan = {al, split, bytes};
        }
    }
    return plan;
}

// The order: DC, the low bands, the high bands, then the refinements from the
// highest bit down (the DC's with the last).
void OrderScans(ScanChoice& choice, int n, const DcPlan& dc, const AcPlan* ac)
{
    const auto add = [&choice](int comps, const int* which, int Ss, int Se, int Ah, int Al) {
        jpeg_scan_info& s = choice.scans[choice.count++];
        s.comps_in_scan = comps;
        for (int i = 0; i < comps; ++i)
            s.component_index[i] = which[i];
        s.Ss = Ss;
        s.Se = Se;
        s.Ah = Ah;
        s.Al = Al;
    };
    const int all[MaxComponents] = {0, 1, 2, 3};
    const int dcAl = dc.al;
    if (dc.alone)
        for (int ci = 0; ci < n; ++ci)
            add(1, &all[ci], 0, 0, 0, dcAl);
    else
        add(n, all, 0, 0, 0, dcAl);
    for (int ci = 0; ci < n; ++ci) {
        const Band& low = Bands[Splits[ac[ci].split].low];
        add(1, &all[ci], low.Ss, low.Se, 0, ac[ci].al);
    }
    for (int ci = 0; ci < n; ++ci)
        if (Splits[ac[ci].split].high >= 0) {
            const Band& high = Bands[Splits[ac[ci].split].high];
            add(1, &all[ci], high.Ss, high.Se, 0, ac[ci].al);
        }
    for (int a = MaxAl; a >= 1; --a) {
        if (a == 1 && dcAl == 1)
            add(n, all, 0, 0, 1, 0);
        for (int ci = 0; ci < n; ++ci)
            if (ac[ci].al >= a)
                add(1, &all[ci], 1, 63, a, a - 1);
    }
}

} // namespace

ScanChooser::ScanChooser() : tallies_(std::make_unique<ScanTallies>()) {}
ScanChooser::~ScanChooser() = default;

size_t ScanChooser::TallyBytes() { return sizeof(ScanTallies); }

namespace {

template <class Picture>
bool SuitsPicture(const Picture& src)
{
    if (src.num_components < 1 || src.num_components > MaxComponents)
        return false;
    int blocks = 0;
    for (int ci = 0; ci < src.num_components; ++ci)
        blocks += src.comp_info[ci].h_samp_factor * src.comp_info[ci].v_samp_factor;
    return src.num_components == 1 || blocks <= C_MAX_BLOCKS_IN_MCU;
}

} // namespace

bool ScanChooser::Suits(const jpeg_decompress_struct& src) { return SuitsPicture(src); }
bool ScanChooser::Suits(const jpeg_compress_struct& picture) { return SuitsPicture(picture); }

namespace {

// A decompress object after jpeg_read_coefficients, or a compress object whose
// component sizes are set: both name the picture's layout alike.
template <class Picture>
void TallyPicture(ScanTallies& t, Picture* src, jvirt_barray_ptr* coefficients, const int* dcTables)
{
    std::memset(&t, 0, sizeof t);
    t.components = src->num_components;
    BlockBits b;
    for (int ci = 0; ci < t.components; ++ci) {
        t.dcTable[ci] = dcTables[ci];
        int previousAlone[2] = {};
        const jpeg_component_info& comp = src->comp_info[ci];
        for (JDIMENSION row = 0; row < comp.height_in_blocks; ++row) {
            const JBLOCKARRAY rows = src->mem->access_virt_barray(reinterpret_cast<j_common_ptr>(src),
                                                                 coefficients[ci], row, 1, FALSE);
            for (JDIMENSION col = 0; col < comp.width_in_blocks; ++col) {
                for (int al = 0; al < 2; ++al) {
                    const int value = rows[0][col][0] >> al; // arithmetic, as libjpeg shifts
                    CodeDc(t.dcAlone[al][ci], value - previousAlone[al]);
                    previousAlone[al] = value;
                }
                ReadBlock(rows[0][col], b);
                // From the first precision at which the block has no AC coefficient
                // on, every candidate only lengthens its run.
                int al = 0;
                for (; al <= MaxAl && b.nonZero[al] != 0; ++al) {
                    TallyFirstBands(t.firstParts[ci][al], t.first[ci][al], t.firstRun[ci][al], b, al);
                    if (al < MaxAl)
                        TallyRefine(t.refine[ci][al + 1], t.refineRun[ci][al + 1], b, al);
                }
                for (; al <= MaxAl; ++al) {
                    for (int band = 0; band < BandCount; ++band)
                        if (++t.firstRun[ci][al][band].blocks == 0x7FFF)
                            EndTheRun(t.first[ci][al][band], t.firstRun[ci][al][band]);
                    if (al < MaxAl && ++t.refineRun[ci][al + 1].blocks == 0x7FFF)
                        EndTheRun(t.refine[ci][al + 1], t.refineRun[ci][al + 1]);
                }
            }
        }
        for (int al = 0; al <= MaxAl; ++al) {
            ComposeBands(t.firstParts[ci][al], t.first[ci][al]);
            for (int band = 0; band < BandCount; ++band)
                EndTheRun(t.first[ci][al][band], t.firstRun[ci][al][band]);
            EndTheRun(t.refine[ci][al], t.refineRun[ci][al]);
        }
    }

    // The DC scan: blocks in the order of the MCUs (one block at a time for a single
    // component); at the right and bottom edges of an interleaved scan libjpeg adds
    // dummy blocks that repeat the DC before them, which code as a difference of 0.
    const bool interleaved = t.components > 1;
    const int hMax = src->max_h_samp_factor, vMax = src->max_v_samp_factor;
    const auto mcusWide = interleaved ? (src->image_width + 8 * hMax - 1) / (8 * hMax) : src->comp_info[0].width_in_blocks;
    const auto mcusHigh =
        interleaved ? (src->image_height + 8 * vMax - 1) / (8 * vMax) : src->comp_info[0].height_in_blocks;
    int previous[2][MaxComponents] = {};
    for (JDIMENSION my = 0; my < mcusHigh; ++my) {
        for (int ci = 0; ci < t.components; ++ci) {
            const jpeg_component_info& comp = src->comp_info[ci];
            const int h = interleaved ? comp.h_samp_factor : 1, v = interleaved ? comp.v_samp_factor : 1;
            const JBLOCKARRAY rows = src->mem->access_virt_barray(
                reinterpret_cast<j_common_ptr>(src), coefficients[ci], my * static_cast<JDIMENSION>(v),
                static_cast<JDIMENSION>(v), FALSE);
            for (JDIMENSION mx = 0; mx < mcusWide; ++mx)
                for (int y = 0; y < v; ++y)
                    for (int x = 0; x < h; ++x) {
                        const JDIMENSION row = my * v + y, col = mx * h + x;
                        ++t.dcBlocks;
                        for (int al = 0; al < 2; ++al) {
                            ::Tally& dc = t.dc[al][t.dcTable[ci]];
                            if (row >= comp.height_in_blocks || col >= comp.width_in_blocks) {
                                ++dc.freq[0]; // a dummy block
                                continue;
                            }
                            const int value = rows[y][col][0] >> al; // arithmetic, as libjpeg shifts
                            const int diff = value - previous[al][ci];
                            previous[al][ci] = value;
                            const int size = std::bit_width(static_cast<unsigned>(diff < 0 ? -diff : diff));
                            ++dc.freq[size];
                            dc.extraBits += static_cast<uint64_t>(size);
                        }
                    }
        }
    }
}

} // namespace

// Each AC scan has one component, and so one table of its own: acTables is not needed.
void ScanChooser::Tally(j_decompress_ptr src, jvirt_barray_ptr* coefficients, const int* dcTables, const int*)
{
    TallyPicture(*tallies_, src, coefficients, dcTables);
}

void ScanChooser::Tally(j_compress_ptr picture, jvirt_barray_ptr* coefficients, const int* dcTables, const int*)
{
    TallyPicture(*tallies_, picture, coefficients, dcTables);
}

bool ScanChooser::OptimalTable(const jpeg_scan_info& scan, int slot, JHUFF_TBL& table) const
{
    const ScanTallies& t = *tallies_;
    const ::Tally* counts = nullptr;
    const int ci = scan.component_index[0];
    if (scan.Ss == 0) {
        if (scan.Ah == 0 && scan.Al < 2 && scan.comps_in_scan == 1 && t.components > 1 && ci >= 0 &&
            ci < t.components)
            counts = &t.dcAlone[scan.Al][ci];
        else if (scan.Ah == 0 && scan.Al < 2 && slot >= 0 && slot < NUM_HUFF_TBLS)
            counts = &t.dc[scan.Al][slot];
    } else if (ci >= 0 && ci < t.components && scan.comps_in_scan == 1 && scan.Al <= MaxAl) {
        if (scan.Ah == 0) {
            for (int band = 0; band < BandCount; ++band)
                if (Bands[band].Ss == scan.Ss && Bands[band].Se == scan.Se)
                    counts = &t.first[ci][scan.Al][band];
        } else if (scan.Ah == scan.Al + 1 && scan.Ss == 1 && scan.Se == 63) {
            counts = &t.refine[ci][scan.Ah];
        }
    }
    if (!counts)
        return false;
    OptimalCode code;
    MakeOptimalCode(counts->freq, code);
    table.bits[0] = 0;
    for (int length = 1; length <= 16; ++length)
        table.bits[length] = static_cast<UINT8>(code.bits[length]);
    std::copy(code.symbols, code.symbols + code.count, table.huffval);
    table.sent_table = FALSE;
    return true;
}

ScanChoice ScanChooser::Choose() const
{
    const ScanTallies& t = *tallies_;
    ScanChoice choice;
    const DcPlan dc = ChooseDc(t);
    choice.reckonedBytes = dc.bytes;
    AcPlan ac[MaxComponents] = {};
    for (int ci = 0; ci < t.components; ++ci) {
        ac[ci] = ChooseAc(t, ci);
        choice.reckonedBytes += ac[ci].bytes;
    }
    OrderScans(choice, t.components, dc, ac);
    return choice;
}
