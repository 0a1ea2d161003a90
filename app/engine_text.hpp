#pragma once
// Names and messages between Qt's strings and the engine's. The engine takes a file
// name as the system's file calls do: on Linux the bytes of the locale's encoding
// (QFile::encodeName keeps even a name that isn't valid in it); on Windows UTF-8,
// which its platform piece turns into Windows' wide names.

#include <QByteArray>
#include <QFile>
#include <QString>
#include <string>

inline std::string to_engine_text(const QString& text)
{
#ifdef _WIN32
    return text.toStdString();
#else
    return QFile::encodeName(text).toStdString();
#endif
}

inline QString from_engine_text(const std::string& text)
{
#ifdef _WIN32
    return QString::fromStdString(text);
#else
    return QFile::decodeName(QByteArray::fromStdString(text));
#endif
}
