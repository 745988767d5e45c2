// The progressive scans that code a picture's coefficients smallest, chosen per place.
//
// A progressive stream sends each component's AC coefficients in one or two bands
// (split at a chosen coefficient) at a chosen precision (the lowest Al bits held back),
// then one refinement scan per held-back bit; the DC coefficients go in one scan, or in
// one scan per component (each with a table of its own), whole or with one bit held
// back. With Huffman tables made for each scan, a scan's size
// depends on nothing but its own coefficients and bits, so the stream's size is the sum
// of its scans' sizes, and each place (the DC, each component's AC) can be chosen on
// its own. Every candidate scan is reckoned once, from symbol counts taken in one walk
// over the coefficients and the code lengths its optimal table would give; the chosen
// script is then written once by libjpeg, with those tables.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
// jpeglib.h needs size_t and FILE declared before it.
#include <jpeglib.h>

// The most scans a chosen script holds: the DC in one scan per component and a
// refinement, and per component two bands and three refinements.
constexpr int MaxChosenScans = 4 + 1 + 4 * 5;

struct ScanTallies; // symbol counts of every candidate scan

struct ScanChoice {
    jpeg_scan_info scans[MaxChosenScans];
    int count = 0;
    uint64_t reckonedBytes = 0; // the chosen scans' reckoned size, headers and tables included
};

class ScanChooser {
public:
    ScanChooser();
    ~ScanChooser();
    ScanChooser(const ScanChooser&) = delete;
    ScanChooser& operator=(const ScanChooser&) = delete;

    // Whether the picture's layout suits the chooser: one to four components whose
    // blocks fit one interleaved DC scan (libjpeg's simple script serves the others).
    static bool Suits(const jpeg_decompress_struct& src);
    static bool Suits(const jpeg_compress_struct& picture);
    // Memory the tallies take.
    static size_t TallyBytes();

    // Counts the symbols of every candidate scan. dcTables and acTables: the Huffman
    // table slot of each component in the stream to be written. Calls libjpeg's
    // access_virt_barray, which may leave through error_exit: call it where a setjmp
    // is in place; it holds nothing that needs a destructor meanwhile.
    void Tally(j_decompress_ptr src, jvirt_barray_ptr* coefficients, const int* dcTables, const int* acTables);
    // The same for coefficients held beside a compress object whose components'
    // sizes in blocks (and largest sampling factors) are already set.
    void Tally(j_compress_ptr picture, jvirt_barray_ptr* coefficients, const int* dcTables, const int* acTables);
    // The smallest script of the candidates, in an order libjpeg accepts.
    ScanChoice Choose() const;
    // The optimal Huffman table of one table slot in one candidate scan (of the scans
    // that Choose may give), as libjpeg would make it from the scan's own symbol
    // counts: writing with it costs no counting pass. False for a scan that has no
    // tallies (a DC refinement needs no table).
    bool OptimalTable(const jpeg_scan_info& scan, int slot, JHUFF_TBL& table) const;

private:
    std::unique_ptr<ScanTallies> tallies_;
};
