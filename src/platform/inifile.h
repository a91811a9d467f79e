// INI objects: sections of named items built in memory and written as a whole,
// or read as a whole and looked up. Parsing and writing work on text; the file
// calls only move that text to and from a file.
#pragma once

#include <cstddef>
#include <string>

typedef struct IniObject *IniText;

enum { INI_ERR_OPEN = -5001, INI_ERR_NOT_INTEGER = -5021, INI_ERR_WRITE = -5002 };
// The largest file Ini_ReadFromFile reads: settings and parameter files are a
// few hundred bytes.
enum : size_t { INI_FILE_LIMIT = 1u << 20 };

// A new empty object. Sorting off keeps sections and items in the order put;
// sorting on writes names in alphabetical order, letter case ignored.
IniText Ini_New(int sortFlag);
void Ini_Dispose(IniText ini);

// Names are stored without surrounding white space ("Panel width " is
// "Panel width") and compared without regard to letter case. Putting an item
// that exists replaces its value. 0, or negative for a missing or blank name.
int Ini_PutInt(IniText ini, const char *section, const char *item, int value);
int Ini_PutString(IniText ini, const char *section, const char *item, const char *value);

// The text an object writes, byte for byte:
// - per section "[name]", one "name = value" line per item, then an empty
//   line; every line ends with CR LF; no byte-order mark;
// - integers in decimal ("%ld"); strings between double quotes, with tab, LF,
//   CR, double quote and backslash escaped as \t \n \r \" \\ and every other
//   control byte (0x01-0x1F, 0x7F) as \xhh; bytes 0x80-0xFF stand as they are;
// - a value longer than 80 bytes (escaped, unquoted) becomes lines named
//   "<item> Line0001", "<item> Line0002", ... of 80 bytes each.
std::string Ini_WriteToText(IniText ini);
// Replaces the file with that text, all or nothing (file_io.h). 0, or
// INI_ERR_WRITE when the file cannot be written, with the reason in reason
// when given; the old file then stays.
int Ini_WriteToFile(IniText ini, const char *path, std::string *reason = nullptr);

// Adds the sections of the text to the object. Reading rules:
// - a UTF-8 byte-order mark at the start is passed over;
// - CR, LF and a zero byte end a line (CR LF is one line end); a last line
//   without line end counts; only a line's first 255 bytes are kept;
// - blank lines and lines starting with ";" (after leading blanks) are skipped;
// - "[name]" opens a section, the name between "[" and the last "]", trimmed;
//   a header with text after its last "]", without "]" or with an empty name
//   is ignored; a repeated name opens another section (lookups find the first);
// - any other line is "name = value", split at the first "=", both trimmed; a
//   line without "=", with an empty name or before any section is ignored; a
//   value of two or more bytes in double quotes loses them and is quoted;
// - a run "<item> Line1", then items "<item> Line<n>" with n other than 1, is
//   joined into one item "<item>" with the values in order.
// Always 0: any text reads, what breaks the rules is passed over.
int Ini_ReadFromText(IniText ini, const char *text, size_t length);
// Reads a regular file through Ini_ReadFromText. INI_ERR_OPEN when the file
// cannot be opened, is no regular file or is larger than INI_FILE_LIMIT, with
// the reason in reason when given (file_io.h); the object then stays as it was.
int Ini_ReadFromFile(IniText ini, const char *path, std::string *reason = nullptr);

// Walking an object in order, duplicates included, by position from 0. Names
// as stored; a value as it stands in a file (escapes kept, quotes removed) and
// whether it stood in quotes. nullptr or 0 past the end.
int Ini_NumberOfSections(IniText ini);
const char *Ini_NthSectionName(IniText ini, int section);
int Ini_NumberOfItems(IniText ini, int section);
const char *Ini_NthItemName(IniText ini, int section, int item);
// The line of the text read where a section's header or an item stood, counted
// from 1 as an editor counts them (LF, CR LF or a lone CR ends a line; a joined
// " Line" run is where its first part stood); 0 for what a program put.
int Ini_NthSectionLine(IniText ini, int section);
int Ini_NthItemLine(IniText ini, int section, int item);
const char *Ini_NthItemValue(IniText ini, int section, int item, int *quoted);

// 1 found and a whole integer (blanks, at most one sign, digits, blanks,
// within 32 bits), value set; 0 missing or blank; INI_ERR_NOT_INTEGER for other
// text. The value is unchanged unless 1.
int Ini_GetInt(IniText ini, const char *section, const char *item, int *value);
// The buffer is emptied first. 1 found: the value with escapes undone (\n \r
// \t, \xhh in either case, a backslash before any other byte gives that byte),
// cut to bufferSize - 1 bytes; 0 missing.
int Ini_GetStringIntoBuffer(IniText ini, const char *section, const char *item, char *buffer,
                            size_t bufferSize);
