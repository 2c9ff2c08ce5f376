// The generator of exchange data files. One pseudo-random stream (splitmix64) drives every choice,
// so a seed gives the same file on every system. Bytes are gathered in a 1 MiB chunk and handed to
// the sink whenever it fills.

#include "tools/generator/DataFileGenerator.h"

#include "platform/Cp1251.h"
#include "platform/Platform.h"

#include <vector>

namespace {

// The lists below are single texts with '|' between the words. Random::Pick chooses by position
// modulo the number of words, so adding, removing or moving a word changes what an existing seed
// produces.
constexpr auto ProductWords =
    Cp1251("Болт|Гайка|Шайба|Винт|Кабель|Провод|Труба|Кран|Фланец|Муфта|Насос|Фильтр|"
           "Клапан|Подшипник|Ремень|Лампа|Краска|Эмаль|Цемент|Кирпич|Доска|Брус|"
           "Саморез|Дюбель|Анкер|Хомут|Шланг|Переходник|Тройник|Уголок");
constexpr auto AdjectiveWords = Cp1251("оцинкованный|стальной|медный|латунный|белый|чёрный|усиленный|"
                                       "морозостойкий|импортный|отечественный|большой|малый|длинный|"
                                       "короткий|универсальный|ремонтный");
constexpr auto CompanyWords = Cp1251("Ромашка|Василёк|Стройторг|Техснаб|Меридиан|Восток|Северный ветер|"
                                     "Альянс|Гранит|Монолит|Прогресс|Сигма|Вектор|Орион|Фортуна|Заря");
constexpr auto CompanyForms = Cp1251("ООО|ЗАО|ОАО|ИП|ПБОЮЛ");
constexpr auto CityWords = Cp1251("Москва|Санкт-Петербург|Екатеринбург|Новосибирск|Казань|Самара|Омск|"
                                  "Ростов-на-Дону|Уфа|Пермь|Воронеж|Волгоград|Тверь|Тула");
constexpr auto StreetWords = Cp1251("ул. Ленина|пр. Мира|ул. Гагарина|ул. Садовая|ул. Школьная|"
                                    "ул. Заводская|пер. Почтовый|ш. Энтузиастов|ул. Набережная");
constexpr auto UnitWords = Cp1251("шт|кг|м|л|уп|компл|т|пог. м");
constexpr auto NoteWords = Cp1251("Оплата по счёту|Отгрузка со склада|Возврат поставщику|Перемещение|"
                                  "Предоплата 50%|Без НДС|В т.ч. НДС 20%|Срочно|Согласовано с бухгалтерией|"
                                  "Доставка транспортом покупателя");
// These names are not picked at random: Constants() writes them all, in this order.
constexpr auto ConstantNames = Cp1251("ОсновнаяФирма|ОсновнойСклад|ДатаЗапретаРедактирования|"
                                      "ОсновнаяВалюта|НомерПериферийнойБазы|ПрефиксНомеров");
constexpr auto HeaderLine = Cp1251("Файл обмена данными 1С:Предприятие 7.7");
// Complete fields with their outer quotes, written as they stand. They hold what a reader may
// split on wrongly: braces, commas and line ends inside quotes, and doubled quotes. The value of
// six quotes is an outer pair around two doubled ones, so it reads as two quote characters. No
// value may contain '|', which separates them here.
constexpr auto TrickyValues = Cp1251("\"Болт {М6}\"|\"ООО \"\"Ромашка\"\"\"|\"Скобы }{ и {}\"|"
                                     "\"Адрес: ул. Ленина, д. 5,\r\nкв. 12\"|\"Комментарий\nв две строки\"|"
                                     "\"Цитата \"\"{\"\" внутри\"|\"\"\"\"\"\"|\"ОАО \"\"Заря\"\", филиал\"|"
                                     "\"Цех \"\"Север\"\",\"\"Юг\"\"\"");

// Cuts at each '|' without copying: the views point into `words`, which must outlive them. Empty
// pieces are kept, so an empty text gives one empty word.
std::vector<std::string_view> SplitWords(std::string_view words) {
    std::vector<std::string_view> result;
    std::size_t start = 0;
    // The index runs one past the last character so that the end closes the last word too: "a|b|c"
    // is cut at 1, 3 and 5.
    for (std::size_t i = 0; i <= words.size(); ++i) {
        if (i == words.size() || words[i] == '|') {
            result.push_back(words.substr(start, i - start));
            start = i + 1;
        }
    }
    return result;
}

// The lists are split anew for each Generator; their views stay valid because the word constants
// live as long as the program.
struct WordLists {
    std::vector<std::string_view> Products = SplitWords(ProductWords);
    std::vector<std::string_view> Adjectives = SplitWords(AdjectiveWords);
    std::vector<std::string_view> Companies = SplitWords(CompanyWords);
    std::vector<std::string_view> Forms = SplitWords(CompanyForms);
    std::vector<std::string_view> Cities = SplitWords(CityWords);
    std::vector<std::string_view> Streets = SplitWords(StreetWords);
    std::vector<std::string_view> Units = SplitWords(UnitWords);
    std::vector<std::string_view> Notes = SplitWords(NoteWords);
    std::vector<std::string_view> Constants = SplitWords(ConstantNames);
    std::vector<std::string_view> Tricky = SplitWords(TrickyValues);
};

// The order and number of draws decide the file, so one extra call to Next() changes everything
// after it. Callers therefore make each draw in a fixed order and not as two arguments of one
// call, whose order C++ leaves open.
struct Random {
    std::uint64_t State;

    // The state moves on by an odd constant, so it passes through all 2^64 values before
    // repeating, and a seed of 0 works like the others. The shifts and multiplications only mix
    // the copy in z; unsigned overflow is intended and wraps alike everywhere.
    std::uint64_t Next() {
        std::uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // A number from `low` to `high`, both included.
    std::size_t Between(std::size_t low, std::size_t high) {
        // Needs low <= high. For 10 to 99 the divisor is 90, so the remainder 0 to 89 becomes 10
        // to 99.
        return low + static_cast<std::size_t>(Next() % (high - low + 1));
    }
    bool Chance(unsigned percent) { return Next() % 100 < percent; }
    // Takes vectors as well as plain arrays through std::size. The list must not be empty, since
    // its size is the divisor.
    template <typename List> std::string_view Pick(const List& list) {
        return list[static_cast<std::size_t>(Next() % std::size(list))];
    }
};

struct Generator {
    Random Rng;
    GeneratorOptions Options;
    GeneratorSink Sink = nullptr;
    void* Context = nullptr;
    WordLists Words;
    std::string Chunk;
    std::size_t Written = 0;
    bool Failed = false;

    // Appends first and checks afterwards, so a chunk can pass 1 MiB by part of the last piece; a
    // piece is not split between two sink calls.
    void Put(std::string_view bytes) {
        Chunk.append(bytes);
        if (Chunk.size() >= (std::size_t{1} << 20))
            Flush();
    }
    void Put(char byte) { Put(std::string_view(&byte, 1)); }
    // The sink must use or copy the bytes before it returns, because the chunk is cleared right
    // after. Once it has failed it is not called again, but bytes are still counted and dropped,
    // so memory stays bounded until the loops notice Failed.
    void Flush() {
        if (!Failed && !Chunk.empty() && !Sink(Context, Chunk.data(), Chunk.size()))
            Failed = true;
        Written += Chunk.size();
        Chunk.clear();
    }
    // Includes the bytes still waiting in the chunk, so the size limits in File and CatalogGroup
    // do not depend on when a flush happens.
    std::size_t Size() const { return Written + Chunk.size(); }

    void Number(std::uint64_t value) {
        char digits[24];
        std::size_t n = 0;
        // Digits come out lowest first and are written back to front: 305 is stored as 5, 0, 3.
        // The do loop makes 0 give one digit, and 24 places hold the 20 digits of the largest
        // value.
        do {
            digits[n++] = static_cast<char>('0' + value % 10);
            value /= 10;
        } while (value != 0);
        while (n != 0)
            Put(digits[--n]);
    }

    // A 1C object code: nine characters in quotes, the number right-aligned with blanks around it.
    void Code(std::uint64_t number) {
        char text[16];
        std::size_t n = 0;
        do {
            text[n++] = static_cast<char>('0' + number % 10);
            number /= 10;
        } while (number != 0 && n < 7);
        // Seven places for the number, then two blanks: 42 gives five blanks, 42 and two blanks
        // between the quotes. A number of more than seven digits would keep only its last seven.
        Put('"');
        for (std::size_t i = n; i < 7; ++i)
            Put(' ');
        while (n != 0)
            Put(text[--n]);
        Put("  \"");
    }

    void Date() {
        Put('"');
        Number(2020 + Rng.Between(0, 5));
        // Day 28 is the highest so that the day exists in every month. Month and day are padded by
        // hand because Number() writes no leading zeros: 2023, 4 and 7 give "20230407".
        std::size_t month = Rng.Between(1, 12), day = Rng.Between(1, 28);
        Put(static_cast<char>('0' + month / 10));
        Put(static_cast<char>('0' + month % 10));
        Put(static_cast<char>('0' + day / 10));
        Put(static_cast<char>('0' + day % 10));
        Put('"');
    }

    // An unquoted amount; now and then it is continued on the next line in its middle.
    void Amount() {
        Number(Rng.Between(1, 999999));
        // The break falls between the whole part and the point, so 1234.56 can appear as 1234, a
        // line end, then .56.
        if (Rng.Chance(2))
            Put("\r\n");
        Put('.');
        // Starting at 10 keeps the fraction at two digits without padding.
        Number(Rng.Between(10, 99));
    }

    void QuotedName() {
        Put('"');
        switch (Rng.Between(0, 3)) {
        // Quotes inside a quoted field are doubled, so the company name ends with three quotes in
        // a row: two for its own closing quote and one that closes the field.
        case 0:
            Put(Rng.Pick(Words.Forms));
            Put(" \"\"");
            Put(Rng.Pick(Words.Companies));
            Put("\"\"");
            break;
        case 1:
            Put(Rng.Pick(Words.Products));
            Put(' ');
            Put(Rng.Pick(Words.Adjectives));
            Put(' ');
            Number(Rng.Between(2, 120));
            Put("x");
            Number(Rng.Between(2, 400));
            break;
        case 2:
            Put(Rng.Pick(Words.Cities));
            Put(", ");
            Put(Rng.Pick(Words.Streets));
            Put(", ");
            Number(Rng.Between(1, 150));
            break;
        default:
            Put(Rng.Pick(Words.Notes));
            break;
        }
        Put('"');
    }

    // One field of the free part of a line.
    void FreeField() {
        // Without Tricky the && skips the draw, so switching the option on changes the rest of the
        // file for the same seed, not just the tricky fields.
        if (Options.Tricky && Rng.Chance(3)) {
            Put(Rng.Pick(Words.Tricky));
            return;
        }
        if (Options.Dense) {
            if (Rng.Chance(85))
                Number(Rng.Between(0, 99999));
            return; // a number or an empty field
        }
        // Ten equal chances: amounts take two of them (4 and 5), and quoted names the two left to
        // default (8 and 9).
        switch (Rng.Between(0, 9)) {
        case 0:
            break; // empty
        case 1:
            Put("\"\"");
            break;
        case 2:
            Code(Rng.Between(1, 99999));
            break;
        case 3:
            Date();
            break;
        case 4:
        case 5:
            Amount();
            break;
        case 6:
            Number(Rng.Between(0, 50));
            break;
        case 7:
            Put('"');
            Put(Rng.Pick(Words.Units));
            Put('"');
            break;
        default:
            QuotedName();
            break;
        }
    }

    // The separator in front of a field: a comma, sometimes followed by a line end (the line goes on).
    void FieldComma() {
        Put(',');
        if (Rng.Chance(3))
            Put("\r\n");
    }

    // Both bounds count fields from 1 and are included: 5 to 8 adds four fields. `from` must be
    // one more than the number of fields the caller has already written.
    void FreeFields(std::size_t from, std::size_t count) {
        for (std::size_t i = from; i <= count; ++i) {
            FieldComma();
            FreeField();
        }
    }

    // A name, or in dense files a short number in its place.
    void NameField() {
        if (Options.Dense)
            Number(Rng.Between(1, 999));
        else
            QuotedName();
    }

    // Four fixed fields come first, hence FreeFields starts at 5. The name is a quoted one even in
    // dense files, unlike in the other lines, which use NameField().
    void AttributeLine() {
        std::size_t fields = Options.Dense ? Rng.Between(8, 12) : Rng.Between(10, 30);
        Code(Rng.Between(1, 999999));
        FieldComma();
        Date();
        FieldComma();
        Put(Rng.Pick(GeneratedDivisions));
        FieldComma();
        QuotedName();
        FreeFields(5, fields);
    }

    void RowLine() {
        std::size_t fields = Options.Dense ? Rng.Between(7, 10) : Rng.Between(10, 24);
        Code(Rng.Between(1, 99999));
        FieldComma();
        Put(Rng.Pick(GeneratedDivisions));
        FieldComma();
        Number(Rng.Between(1, 500));
        FieldComma();
        Amount();
        FieldComma();
        NameField();
        // Starts at 6 because code, division, number, amount and name are already written.
        FreeFields(6, fields);
    }

    void ItemLine(bool kind214) {
        // Kind 214 gets at least 9 fields in both modes, so its special field 8 is present in each
        // line.
        std::size_t fields =
            Options.Dense ? (kind214 ? 9 : Rng.Between(7, 10)) : Rng.Between(kind214 ? 9 : 10, 30);
        Code(Rng.Between(1, 999999));
        FieldComma();
        NameField();
        FieldComma();
        Put(Rng.Pick(GeneratedDivisions));
        for (std::size_t i = 4; i <= fields; ++i) {
            FieldComma();
            if (i == 8 && kind214 && Options.Tricky && Rng.Chance(20)) {
                Put(Rng.Pick(Words.Tricky));
            } else if (i == 8 && kind214) {
                // Field 8 of kind 214 is a quoted text with bars inside, such as "3|0|"; with
                // Tricky on, about one in five is a tricky value instead.
                Put('"');
                Number(Rng.Between(1, 9));
                Put('|');
                Number(Rng.Between(0, 9));
                Put("|\"");
            } else {
                FreeField();
            }
        }
    }

    // The break between two groups of one list: on one line or on the next.
    void GroupBreak(bool oneLine) { Put(oneLine ? "," : ",\r\n"); }

    void Document() {
        // Governs only the breaks between groups. Field commas, amounts and tricky values can
        // still bring line ends into a document on one line.
        bool oneLine = Rng.Chance(30);
        const char* lineEnd = oneLine ? "," : ",\r\n";
        Put('{');
        Put(Rng.Pick(GeneratedDocumentKinds));
        Put(lineEnd);
        Put('{');
        AttributeLine();
        Put('}');
        Put(lineEnd);
        Put("{\"x\"");
        Put(lineEnd);
        Put("{\"rows\"");
        std::size_t groups = Rng.Between(1, 3);
        for (std::size_t g = 0; g < groups; ++g) {
            Put(lineEnd);
            Put('{');
            // The random shift is drawn for each group separately, so two groups of one document
            // can have the same row kind.
            Put(GeneratedRowKinds[(g + Rng.Between(0, 2)) % std::size(GeneratedRowKinds)]);
            std::size_t rows = Rng.Between(1, 8);
            bool rowsOnOneLine = oneLine || Rng.Chance(20);
            for (std::size_t r = 0; r < rows; ++r) {
                GroupBreak(rowsOnOneLine);
                Put('{');
                RowLine();
                Put('}');
            }
            Put('}');
        }
        // Closes "rows", "x" and the document, in that order; each row group has closed itself.
        Put("}}}");
    }

    void Constants() {
        Put("{\"Constants\"");
        for (std::string_view name : Words.Constants) {
            Put(",\r\n{\"");
            Put(name);
            Put("\",");
            Code(Rng.Between(1, 99));
            Put('}');
        }
        Put('}');
    }

    // budgetEnd is a position in the whole output, not a length. The check comes after the item,
    // so even a group without budget gets one, and the last item can run past the end.
    void CatalogGroup(std::string_view kind, std::size_t budgetEnd) {
        Put('{');
        Put(kind);
        bool kind214 = kind == "214";
        do {
            GroupBreak(Rng.Chance(10));
            Put('{');
            ItemLine(kind214);
            Put('}');
        } while (Size() < budgetEnd && !Failed);
        Put('}');
    }

    void File(std::size_t target) {
        Put(HeaderLine);
        Put("\r\n{\"#Hdr\",\"7.70.027\",\"");
        Put(GeneratedBaseNames[0]);
        Put("\",");
        Date();
        Put(',');
        Number(Rng.Between(1, 9999));
        Put(",\r\n");
        Constants();
        Put(",\r\n{\"Documents\",\r\n");
        // Documents get about three fifths of the target, counted from here: for 1,000,000 bytes
        // they go on for at least 600,000 and stop after the document that passes the mark.
        std::size_t documentsEnd = Size() + target * 3 / 5;
        do {
            Document();
            if (Size() < documentsEnd)
                GroupBreak(Rng.Chance(15));
        } while (Size() < documentsEnd && !Failed);
        Put("},\r\n{\"References\",\r\n");
        // With a small target the documents may already have passed it; the unsigned subtraction
        // would then wrap to a huge budget. With 0 left each catalog still gets one item.
        std::size_t left = target > Size() ? target - Size() : 0;
        std::size_t kinds = std::size(GeneratedCatalogKinds);
        for (std::size_t k = 0; k < kinds; ++k) {
            // kind 214 and "Goods" are the big catalogs
            std::size_t share = k < 2 ? left * 3 / 10 : left * 4 / 30;
            // The first two kinds take 9/30 of the rest each and the others 4/30, which fills it
            // exactly with five kinds (9+9+4+4+4); another number of kinds needs other shares. The
            // end is counted from the current size, so an overrun in one catalog does not shorten
            // the next.
            CatalogGroup(GeneratedCatalogKinds[k], Size() + share);
            if (k + 1 < kinds)
                Put(",\r\n");
        }
        // Closes "References" and then the "#Hdr" group, which has been open since the head of the
        // file.
        Put("}}\r\n");
        // Hands over the last partial chunk; without it up to 1 MiB at the end would be lost, and
        // a failure there would go unreported.
        Flush();
    }
};

bool AppendToString(void* context, const char* data, std::size_t size) {
    static_cast<std::string*>(context)->append(data, size);
    return true;
}

// Passes on only success or failure; the details in `error` are dropped.
bool WriteToHandle(void* context, const char* data, std::size_t size) {
    SystemError error;
    return WriteToFile(*static_cast<FileHandle*>(context), data, size, error);
}

} // namespace

// The size is a goal and not a limit, since documents and items are written whole. The sink must
// not be null. On false, the chunks it accepted before the failure stay with the receiver.
bool GenerateDataBytes(std::uint64_t seed, std::size_t bytes, const GeneratorOptions& options,
                       GeneratorSink sink, void* context) {
    Generator generator;
    // State has no default value, so it must be set before File() makes the first draw.
    generator.Rng.State = seed;
    generator.Options = options;
    generator.Sink = sink;
    generator.Context = context;
    generator.File(bytes);
    return !generator.Failed;
}

std::string GenerateDataBytes(std::uint64_t seed, std::size_t bytes, const GeneratorOptions& options) {
    std::string out;
    // Leaves room for the overrun past the target: 800 bytes reserve 800 + 100 + 4096 = 4996. A
    // longer result only makes the string grow.
    out.reserve(bytes + bytes / 8 + 4096);
    GenerateDataBytes(seed, bytes, options, AppendToString, &out);
    return out;
}

bool GenerateDataFile(std::uint64_t seed, std::size_t megabytes, const GeneratorOptions& options,
                      const std::string& path) {
    SystemError error;
    FileHandle file = OpenFileAt(path, OpenMode::WriteNew, error);
    if (file == NoFile)
        return false;
    bool written = GenerateDataBytes(seed, megabytes << 20, options, WriteToHandle, &file);
    // Closed in a statement of its own, so that a failed write does not skip it through the &&. A
    // failed close also makes the result false; a partly written file is not removed here.
    bool closed = CloseFile(file, error);
    return written && closed;
}
