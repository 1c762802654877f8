// What an Excel workbook may hold before the codecs refuse it, and the
// refusals' texts. The 50 MiB import limit is on the file's bytes; a zip
// can unpack to far more, so what it unpacks to, the cells it makes and the
// Sheet it would become are capped too (the Sheet must fit through the
// engine's JSON reader to be opened again).
#pragma once

#include <cstdint>
#include <string_view>

namespace fg::render::sheets {

inline constexpr uint64_t kMaxUnpackedBytes = uint64_t(256) << 20;
inline constexpr int64_t kMaxSheetRows = 1048576;
inline constexpr int64_t kMaxSheetColumns = 16384;
inline constexpr int kMaxWorksheets = 255;

inline constexpr std::string_view kNotZip = "This is not an Excel workbook (.xlsx): it is not a zip archive.";
inline constexpr std::string_view kDamagedZip = "The workbook is damaged or cut short: its zip directory does not match its contents.";
inline constexpr std::string_view kZip64 = "The workbook uses the zip64 extension, which no workbook under the 50 MiB import limit needs; it was not read.";
inline constexpr std::string_view kMultiDisk = "The workbook is split over several files; it was not read.";
inline constexpr std::string_view kProtectedOrOld = "The workbook is password-protected or an old .xls file, so it cannot be read here.";
inline constexpr std::string_view kOutsideName = "The workbook holds a file named outside the workbook, so it was not read";
inline constexpr std::string_view kDuplicateName = "The workbook holds two files of the same name, so it was not read";
inline constexpr std::string_view kUnknownMethod = "The workbook is packed with a compression method other than deflate; it was not read.";
inline constexpr std::string_view kUnpacksTooLarge = "The workbook unpacks to more than 256 MiB, more than a Sheet can import.";
inline constexpr std::string_view kTooManyCells = "The spreadsheet has more than 5,000,000 cells, more than a Sheet can hold.";
inline constexpr std::string_view kNoWorkbook = "This zip archive is not an Excel workbook: it has no workbook part.";

}  // namespace fg::render::sheets
