// Texts of the library and of the catalog as the models hand them to the
// views: cut past a bound (ShownText), so no stored row, however long its
// name, folder or tag, is laid out whole on the GUI thread.
#include "library/EditLimits.h"
#include "library/ShownText.h"
#include "search/AssetListModel.h"
#include "search/LibraryFolderModel.h"
#include "search/UnifiedSearchModel.h"

#include <QTest>

// Each model test fills the text fields of a row with words about a million code units long, has
// unboundedRole() probe the row's roles, then compares chosen roles with what ShownText itself
// returns. Short texts set beside the long ones must come through unchanged, so a model that cut
// everything would fail too.
class TestShownLibraryText : public QObject
{
    Q_OBJECT

private:
    // A word with no place to break, as long as the tag that held the window.
    static QString word(qsizetype length, char16_t first = u'a')
    {
        // The buffer starts with undefined content, which holds only because the loop below writes
        // every position before the text is returned.
        QString text(length, Qt::Uninitialized);
        // The remainder binds tighter than the sum, so a letter is first plus (i * 7 % 26): from
        // 'a' the word runs a, h, o, v, c and meets all 26 offsets before repeating. No surrogate
        // halves can arise from the letters used here, so a cut in these words never has a pair to
        // respect.
        for (qsizetype i = 0; i < length; ++i)
            text[i] = QChar(char16_t(first + i * 7 % 26));
        return text;
    }

    // Every role of every row: a text at most the bound (and its mark), a
    // list of texts each at most the tag bound. Says which role was not.
    static QString unboundedRole(const QAbstractItemModel &model)
    {
        // Only roles listed in roleNames() are probed. A role that a model answers without naming
        // it there escapes this helper and needs a check of its own, as gridRowsAreBounded() makes
        // for Qt::DisplayRole.
        const QHash<int, QByteArray> roles = model.roleNames();
        for (int row = 0; row < model.rowCount(); ++row) {
            const QModelIndex index = model.index(row, 0);
            for (auto role = roles.cbegin(); role != roles.cend(); ++role) {
                const QVariant value = model.data(index, role.key());
                // The type must match exactly, so a text wrapped in another type would pass
                // unseen. The extra 1 leaves room for the ellipsis, a single UTF-16 code unit
                // added after the kept text.
                if (value.metaType() == QMetaType::fromType<QString>()
                    && value.toString().size() > ShownText::kMaxLength + 1)
                    return QString::fromLatin1(role.value());
                if (value.metaType() == QMetaType::fromType<QStringList>()) {
                    for (const QString &each : value.toStringList()) {
                        if (each.size() > ShownText::kMaxTagLength + 1)
                            return QString::fromLatin1(role.value());
                    }
                }
            }
        }
        // An empty answer means that no role went over; callers compare with QString(), so a
        // failure prints the name of the first offending role found.
        return {};
    }

private slots:
    void bounded_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("shown");
        // Four UTF-8 bytes become one surrogate pair, so this single character counts as two
        // towards a limit measured in UTF-16 code units.
        const QString emoji = QString::fromUtf8("\xF0\x9F\x98\x80");
        QTest::newRow("empty") << QString() << qsizetype(4) << QString();
        QTest::newRow("short") << QStringLiteral("oak") << qsizetype(4) << QStringLiteral("oak");
        QTest::newRow("at the bound") << QStringLiteral("oaks") << qsizetype(4) << QStringLiteral("oaks");
        // Five units against a limit of 4 keep four and gain the mark, so the result is again five
        // units long: the limit bounds the kept text, not the mark.
        QTest::newRow("one past") << QStringLiteral("oaken") << qsizetype(4)
                                  << QStringLiteral("oake") + QChar(0x2026);
        QTest::newRow("a pair whole before the cut") << emoji + QStringLiteral("abc") << qsizetype(2)
                                                     << emoji + QChar(0x2026);
        // The units are a, high half, low half, b. A cut at 2 would leave a lone high half, so the
        // cut moves back and only the a stays before the mark.
        QTest::newRow("the cut between the halves of a pair")
            << QStringLiteral("a") + emoji + QStringLiteral("b") << qsizetype(2)
            << QStringLiteral("a") + QChar(0x2026);
        QTest::newRow("blanks kept as stored") << QStringLiteral("  long tag") << qsizetype(5)
                                               << QStringLiteral("  lon") + QChar(0x2026);
    }

    void bounded()
    {
        QFETCH(QString, text);
        QFETCH(qsizetype, limit);
        QFETCH(QString, shown);
        QCOMPARE(ShownText::bounded(text, limit), shown);
        // The list overload has to cut each entry by itself and keep the number of entries, even
        // when two are equal.
        QCOMPARE(ShownText::bounded(QStringList{text, text}, limit), (QStringList{shown, shown}));
    }

    // A text within the bound is handed on as it is, without a copy.
    void textWithinTheBoundIsShared()
    {
        const QString path = QString::fromLatin1("/home/ana/Assets/Wood/oak_planks_albedo.png");
        // Equal content is not enough here: isSharedWith() holds only when both strings point at
        // the same data, so a needless deep copy fails.
        QVERIFY(ShownText::bounded(path).isSharedWith(path));
        // A tag of the greatest length the edit limit names must still be shown whole. Raising
        // that limit above the display bound for tags would make this fail.
        const QString tag(EditLimits::kMaxTagLength, QLatin1Char('t'));
        QVERIFY(ShownText::boundedTag(tag).isSharedWith(tag));
        // The longest path Linux names is shown whole.
        QCOMPARE(ShownText::bounded(QString(4095, QLatin1Char('p'))).size(), 4095);
    }

    void gridRowsAreBounded()
    {
        AssetSummary asset;
        asset.id = 1;
        asset.key = QStringLiteral("/lib/chair|chair");
        asset.name = word(1 << 20);
        asset.folder = QStringLiteral("/lib/") + word(1 << 20, u'b');
        asset.previewAlias = word(1 << 20, u'c');
        asset.previewSource = word(1 << 20, u'd');
        // The second row is the control: its short name must reach the view unchanged while the
        // row beside it is cut.
        AssetSummary plain;
        plain.id = 2;
        plain.key = QStringLiteral("/lib/rock|rock");
        plain.name = QStringLiteral("Rock");
        plain.folder = QStringLiteral("/lib/rock");
        AssetListModel model;
        model.setAssets({asset, plain});
        QCOMPARE(model.rowCount(), 2);
        QCOMPARE(unboundedRole(model), QString());
        for (int row = 0; row < 2; ++row) {
            const QModelIndex index = model.index(row, 0);
            // The row is identified by its id rather than its position, so the check does not
            // depend on the order in which the model lists the assets.
            const qint64 id = model.data(index, AssetListModel::AssetIdRole).toLongLong();
            const QString name = model.data(index, AssetListModel::AssetNameRole).toString();
            QCOMPARE(name, id == 1 ? ShownText::bounded(asset.name) : plain.name);
            QCOMPARE(model.data(index, Qt::DisplayRole).toString(), name);
        }
        // The row itself keeps the whole text.
        QCOMPARE(model.assetById(1).name, asset.name);
    }

    void resultRowsAreBounded()
    {
        AssetSummary local;
        local.id = 1;
        local.key = QStringLiteral("/lib/chair|chair");
        local.name = word(1 << 20);
        local.folder = QStringLiteral("/lib/chair");
        OnlineCatalogAsset online;
        online.catalogAssetId = 7;
        online.assetName = word(1 << 20, u'e');
        online.creatorName = word(1 << 20, u'f');
        online.tags = {word(1 << 20, u'g'), QStringLiteral("wood")};
        UnifiedSearchRemoteResult remote;
        remote.providerId = QStringLiteral("sketchfab");
        remote.providerAssetId = QStringLiteral("abc");
        remote.assetName = word(1 << 20, u'h');
        remote.source = word(1 << 20, u'i');
        remote.creator = word(1 << 20, u'j');
        // One unit past the edit limit tests the tag bound right at its edge, where the
        // million-unit tags of the catalog row would not show a cut that is off by a little.
        remote.tags = {word(EditLimits::kMaxTagLength + 1, u'k'), QStringLiteral("stone")};
        UnifiedSearchModel model;
        model.setResults({local}, {online}, QString());
        model.appendRemoteResults({remote});
        QCOMPARE(model.rowCount(), 3);
        QCOMPARE(unboundedRole(model), QString());
        // Provider results are appended after the rows set by setResults(), so the remote row is
        // the third one.
        const QModelIndex last = model.index(2, 0);
        QCOMPARE(model.data(last, UnifiedSearchModel::TagsRole).toStringList(),
                 (QStringList{ShownText::boundedTag(remote.tags.first()), QStringLiteral("stone")}));
    }

    void folderRowsAreBounded()
    {
        // Both folder levels are long, so the cut falls inside the first and the second never
        // reaches the view.
        const QString path = QStringLiteral("/") + word(1 << 20) + QStringLiteral("/") + word(1 << 20, u'b');
        LibraryFolderModel model;
        model.setFolders({{1, path}, {2, QStringLiteral("/home/ana/Wood")}});
        QCOMPARE(unboundedRole(model), QString());
        QCOMPARE(model.data(model.index(1, 0), Qt::UserRole + 3).toString(), QStringLiteral("/home/ana/Wood"));
        QCOMPARE(model.data(model.index(0, 0), Qt::UserRole + 3).toString(), ShownText::bounded(path));
    }
};

QTEST_GUILESS_MAIN(TestShownLibraryText)
#include "tst_shownlibrarytext.moc"
