// INI objects: sections of named items built in memory and written as a whole,
// or read as a whole and looked up. Plain C++, no toolkit.
#pragma once

#include <cstddef>

typedef struct IniObject *IniText;

enum { INI_ERR_OPEN = -5001, INI_ERR_NOT_INTEGER = -5021, INI_ERR_WRITE = -5002 };

IniText Ini_New(int sortFlag);
void Ini_Dispose(IniText ini);
int Ini_PutInt(IniText ini, const char *section, const char *item, int value);
int Ini_PutString(IniText ini, const char *section, const char *item, const char *value);
int Ini_WriteToFile(IniText ini, const char *path);
int Ini_ReadFromFile(IniText ini, const char *path);
int Ini_GetInt(IniText ini, const char *section, const char *item, int *value);
int Ini_GetStringIntoBuffer(IniText ini, const char *section, const char *item, char *buffer,
                            size_t bufferSize);
