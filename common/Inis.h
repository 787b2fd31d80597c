#pragma once

#include <QString>
#include <QStringList>

#include <stdexcept>

// Raised by TIni::ReadInteger for a value that is not a 32-bit integer.
class EConvertError : public std::runtime_error {
public:
    explicit EConvertError(const QString& mensagem) : std::runtime_error(mensagem.toStdString()), mensagem_(mensagem) {}
    const QString& mensagem() const { return mensagem_; }

private:
    QString mensagem_;
};

// Sectioned settings file ([section] / key=value). Reads the whole file at construction, answers from memory,
// and writes the file back once, on destruction, only when something was changed.
class TIni {
public:
    explicit TIni(const QString& Arquivo);
    ~TIni();
    TIni(const TIni&) = delete;
    TIni& operator=(const TIni&) = delete;

    QString ReadString(const QString& secao, const QString& variavel, const QString& VlrDefault,
                       const QString& CharCase = QStringLiteral("ecNormal"), bool existevariavel = false) const;
    qint32 ReadInteger(const QString& secao, const QString& variavel, qint32 VlrDefault) const;
    bool ReadBool(const QString& secao, const QString& variavel, bool VlrDefault) const;
    void ReadSection(const QString& Secao, QStringList& Strings, bool IncluirValores,
                     const QString& CharCase = QStringLiteral("ecNormal")) const;
    void ReadSections(QStringList& Strings) const;

    void WriteInteger(const QString& secao, const QString& variavel, qint32 NovoVlr);
    void WriteString(const QString& secao, const QString& variavel, const QString& NovoVlr);
    void WriteBool(const QString& secao, const QString& variavel, bool NovoVlr);
    void EraseSection(const QString& Secao);
    void RenameSection(const QString& CurrentSection, const QString& NewSection);

    // A NUL character ends what is read of the file, as the programs that share these files read it: what follows is
    // not there for this object, and a save writes the file without it. Where that happened, so that a caller can
    // refuse a value cut short rather than use it: the file's line (from 1) holding the first NUL, 0 when there is none.
    int LinhaDoNulo() const { return linhaDoNulo; }
    // Whether the value of `variavel` may have been cut short by that NUL: its own line holds it, or the key is missing
    // from a file that was cut (it may have come after).
    bool Cortado(const QString& secao, const QString& variavel) const;

    // Tests shorten the wait between load attempts; the product keeps 100 attempts of 100 ms.
    static void defineEsperaEntreTentativas(int milissegundos);

private:
    int FindSectionEnd(const QString& secao);

    enum class Codificacao { Ansi, Utf8, Utf16LE, Utf16BE };

    int Localiza(const QString& nome) const;
    void Carrega();
    void Salva() const;
    static QByteArray MarcaDe(Codificacao codificacao);
    static QString Decodifica(QByteArrayView dados, Codificacao codificacao);
    static QByteArray Codifica(const QString& texto, Codificacao codificacao);

    QStringList str;
    QString arq;
    bool alt = false;
    Codificacao codificacao = Codificacao::Ansi;
    // A file that could not be read is never overwritten by what little this object knows of it.
    bool cargaFalhou = false;
    int linhaDoNulo = 0;
    QString nomeCortado; // "section$key" of the entry on the NUL's line; empty when that line holds none

    static int esperaEntreTentativas;
};

// Replaces up to N occurrences of `oQue` by `PorQuem` in `Texto` (0: no limit, but never more than 6001).
QString SubstituiTexto(const QString& oQue, const QString& PorQuem, const QString& Texto, quint16 N);
