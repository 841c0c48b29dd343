// The inspector's tags module as a user meets it, on the real controller and
// a small scanned library: the keys go back where they were when the tag
// field closes, a chip never outgrows the inspector and its "×" stays in
// reach, a tag stored far past the bound does not hold the window, and a
// refused tag is said each time it is refused and stays in the field.
#include "MainWindowFixture.h"

#include "app/AppController.h"
#include "app/TypeToSearchFilter.h"
#include "library/AssetSummary.h"
#include "library/Database.h"
#include "library/EditLimits.h"
#include "library/ShownText.h"
#include "library/TagValue.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QScopeGuard>
#include <QSqlDatabase>
#include <QSqlQuery>
#include <QtTest>

class TestInspectorTags : public QObject
{
    Q_OBJECT

private:
    static constexpr int kLongWait = 30000;

    static QString refusal() { return QStringLiteral("A tag can be at most 1024 characters long."); }

    static AssetSummary assetNamed(MainWindowFixture &fixture, const QString &name)
    {
        for (const AssetSummary &asset : fixture.libraryAssets()) {
            if (asset.name.compare(name, Qt::CaseInsensitive) == 0)
                return asset;
        }
        return {};
    }

    // What the library holds: the asset's user tags.
    static QStringList userTags(const QString &key)
    {
        Database database(AppController::databasePath());
        QStringList names;
        if (!database.open())
            return {QStringLiteral("<library not open>")};
        for (const TagValue &tag : database.tagsForAsset(key)) {
            if (tag.source == QLatin1String("user"))
                names << tag.name;
        }
        return names;
    }

    static bool writesSettled(MainWindowFixture &fixture)
    {
        return fixture.controller().libraryWrites().waiting() == 0;
    }

    static void collect(QQuickItem *root, const std::function<bool(QQuickItem *)> &wanted,
                        QList<QQuickItem *> *out)
    {
        if (!root)
            return;
        if (wanted(root))
            out->append(root);
        for (QQuickItem *child : root->childItems())
            collect(child, wanted, out);
    }

    static QList<QQuickItem *> items(MainWindowFixture &fixture, const QString &name)
    {
        QList<QQuickItem *> found;
        collect(fixture.window()->contentItem(),
                [&name](QQuickItem *item) { return item->objectName() == name; }, &found);
        return found;
    }

    static QQuickItem *tagChip(MainWindowFixture &fixture, const std::function<bool(const QString &)> &named)
    {
        for (QQuickItem *chip : items(fixture, QStringLiteral("tagChip"))) {
            if (named(chip->property("tagName").toString()))
                return chip;
        }
        return nullptr;
    }

    static QQuickItem *tagChip(MainWindowFixture &fixture, const QString &name)
    {
        return tagChip(fixture, [&name](const QString &shown) { return shown == name; });
    }

    static QRectF sceneRect(QQuickItem *item)
    {
        return item->mapRectToScene(QRectF(0, 0, item->width(), item->height()));
    }

    static bool inside(const QRectF &outer, const QRectF &inner)
    {
        return inner.left() >= outer.left() - 0.5 && inner.right() <= outer.right() + 0.5
               && inner.top() >= outer.top() - 0.5 && inner.bottom() <= outer.bottom() + 0.5;
    }

    // Brings an inspector item into view (the modules scroll).
    static void scrollTo(MainWindowFixture &fixture, QQuickItem *target)
    {
        QQuickItem *scroll = fixture.item(QStringLiteral("inspectorScroll"));
        QQuickItem *content = scroll->property("contentItem").value<QQuickItem *>();
        const qreal y = target->mapToItem(content, QPointF(0, 0)).y();
        const qreal maximum = qMax<qreal>(0, scroll->property("contentHeight").toReal() - scroll->height());
        scroll->setProperty("contentY", qBound<qreal>(0, y - 8, maximum));
    }

    static void typeText(MainWindowFixture &fixture, const QString &text)
    {
        for (const QChar c : text)
            QTest::keyClick(fixture.window(), c.toLatin1());
    }

    // A click on the asset's card, as a user selects it.
    static bool clickCard(MainWindowFixture &fixture, const QString &name, qint64 id)
    {
        QQuickItem *card = MainWindowFixture::tileNamed(fixture.item(QStringLiteral("grid")), name);
        if (!card || !fixture.waitForFrame())
            return false;
        fixture.click(card);
        return QTest::qWaitFor([&] { return fixture.controller().selectedAssetId() == id; }, kLongWait)
               && fixture.waitForFrame();
    }

    // The "+" of TAGS, brought into view and clicked: the field opens with
    // the keys.
    static bool openField(MainWindowFixture &fixture)
    {
        QQuickItem *add = fixture.item(QStringLiteral("addTagChip"));
        scrollTo(fixture, add);
        if (!fixture.waitForFrame())
            return false;
        fixture.click(add);
        QQuickItem *input = fixture.item(QStringLiteral("tagInput"));
        return QTest::qWaitFor([input] { return input->hasActiveFocus(); }, kLongWait);
    }

    static QString notification(MainWindowFixture &fixture)
    {
        return fixture.windowProperty("notificationText").toString();
    }

    // A sentence, repeated and cut to `length`.
    static QString longTag(int length)
    {
        const QString sentence = QStringLiteral(
            "approved for the castle courtyard scene - client review 2026-12 v2 final, use the 4k "
            "maps only; ");
        QString text;
        while (text.size() < length)
            text += sentence;
        return text.left(length).trimmed().leftJustified(length, QLatin1Char('x'));
    }

private slots:
    void initTestCase()
    {
        const QString reason = MainWindowFixture::displaySkipReason();
        if (!reason.isEmpty())
            QSKIP(qPrintable(reason));
    }

    // However the field closes, the keys go back where they were before it
    // opened: letters typed next go to the search, and a Return there adds
    // no tag to the asset.
    void keysGoBackWhenTheFieldCloses_data()
    {
        QTest::addColumn<QString>("keysFrom");
        QTest::addColumn<QString>("closeBy");
        QTest::addColumn<QStringList>("crateTags");
        QTest::newRow("Return, the keys from the grid") << "grid" << "Return" << QStringList{"oak"};
        QTest::newRow("Escape, the keys from the grid") << "grid" << "Escape" << QStringList{};
        QTest::newRow("Return, the keys from the search") << "search" << "Return" << QStringList{"oak"};
        QTest::newRow("Escape, the keys from the search") << "search" << "Escape" << QStringList{};
        QTest::newRow("a click on another card") << "grid" << "card" << QStringList{};
    }

    void keysGoBackWhenTheFieldCloses()
    {
        QFETCH(QString, keysFrom);
        QFETCH(QString, closeBy);
        QFETCH(QStringList, crateTags);
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        // Typing outside a text field goes to the search, as in the program.
        TypeToSearchFilter filter(fixture.window(), &controller);
        qApp->installEventFilter(&filter);
        auto removeFilter = qScopeGuard([&filter] { qApp->removeEventFilter(&filter); });
        const AssetSummary crate = assetNamed(fixture, QStringLiteral("crate"));
        const AssetSummary brick = assetNamed(fixture, QStringLiteral("brick"));
        QVERIFY(crate.id > 0 && brick.id > 0);
        QQuickItem *grid = fixture.item(QStringLiteral("grid"));
        QQuickItem *search = fixture.item(QStringLiteral("search"));
        QQuickItem *input = fixture.item(QStringLiteral("tagInput"));
        QObject *editor = fixture.object(QStringLiteral("tagEditor"));

        QVERIFY(clickCard(fixture, QStringLiteral("crate"), crate.id));
        QTRY_VERIFY(grid->hasActiveFocus());
        if (keysFrom == QLatin1String("search")) {
            fixture.click(search);
            QTRY_VERIFY(search->hasActiveFocus());
        }
        QVERIFY(openField(fixture));
        typeText(fixture, QStringLiteral("oak"));
        if (closeBy == QLatin1String("Return"))
            QTest::keyClick(fixture.window(), Qt::Key_Return);
        else if (closeBy == QLatin1String("Escape"))
            QTest::keyClick(fixture.window(), Qt::Key_Escape);
        else
            QVERIFY(clickCard(fixture, QStringLiteral("brick"), brick.id));
        QVERIFY(!editor->property("editing").toBool());
        QVERIFY(!input->isVisible());
        // Nothing hidden holds the keys: they are where they were.
        QTRY_VERIFY(!input->hasActiveFocus());
        QVERIFY((keysFrom == QLatin1String("search") ? search : grid)->hasActiveFocus());
        QVERIFY(fixture.call("keyboardNavigationAllowed").toBool()
                || keysFrom == QLatin1String("search"));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-tags-keys-back-%1-%2")
                                            .arg(keysFrom, closeBy.toLower()))
                     .isEmpty());

        typeText(fixture, QStringLiteral("pine"));
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_COMPARE(controller.searchText(), QStringLiteral("pine"));
        QVERIFY(search->hasActiveFocus());
        QTRY_VERIFY(writesSettled(fixture));
        QTRY_COMPARE(userTags(crate.key), crateTags);
        QCOMPARE(userTags(brick.key), QStringList());
        QVERIFY(!tagChip(fixture, QStringLiteral("pine")));
        QVERIFY(fixture.waitForFrame());
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-tags-typed-after-%1-%2")
                                            .arg(keysFrom, closeBy.toLower()))
                     .isEmpty());
    }

    // A hidden field never keeps the keys: the online workspace hides the
    // local modules while the field is open and focused.
    void hiddenOpenFieldGivesTheKeysBack()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        const AssetSummary crate = assetNamed(fixture, QStringLiteral("crate"));
        QVERIFY(clickCard(fixture, QStringLiteral("crate"), crate.id));
        QVERIFY(openField(fixture));
        typeText(fixture, QStringLiteral("oak"));
        QQuickItem *input = fixture.item(QStringLiteral("tagInput"));
        controller.setCurrentWorkspace(QStringLiteral("online"));
        QTRY_VERIFY(!input->isVisible());
        QTRY_VERIFY(!input->hasActiveFocus());
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        controller.setCurrentWorkspace(QStringLiteral("library"));
        QTRY_VERIFY(input->isVisible());
        QTRY_VERIFY(writesSettled(fixture));
        QCOMPARE(userTags(crate.key), QStringList());
    }

    // A long tag's chip fits the inspector at its narrowest and its widest:
    // the text is cut with an ellipsis, hovering shows it, and the "×" lies
    // in the chip, in view, and removes the tag.
    void longTagChipStaysInTheInspector_data()
    {
        QTest::addColumn<int>("length");
        QTest::addColumn<QSize>("windowSize");
        QTest::addColumn<int>("inspectorWidth");
        QTest::newRow("94 characters") << 94 << QSize(1440, 900) << 442;
        QTest::newRow("1,024 characters") << 1024 << QSize(1440, 900) << 442;
        QTest::newRow("94 characters, widest inspector, 1280x800") << 94 << QSize(1280, 800) << 560;
        QTest::newRow("1,024 characters, narrowest inspector, 1280x800")
            << 1024 << QSize(1280, 800) << 280;
    }

    void longTagChipStaysInTheInspector()
    {
        QFETCH(int, length);
        QFETCH(QSize, windowSize);
        QFETCH(int, inspectorWidth);
        MainWindowFixture::Options options;
        options.windowSize = windowSize;
        MainWindowFixture fixture(options);
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        controller.setInspectorWidth(inspectorWidth);
        QVERIFY(fixture.waitForLayout());
        const AssetSummary crate = assetNamed(fixture, QStringLiteral("crate"));
        QVERIFY(clickCard(fixture, QStringLiteral("crate"), crate.id));
        const QString tag = longTag(length);
        QCOMPARE(tag.size(), length);

        QVERIFY(openField(fixture));
        if (length < 100)
            typeText(fixture, tag);
        else // pasted
            fixture.item(QStringLiteral("tagInput"))->setProperty("text", tag);
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QTRY_VERIFY_WITH_TIMEOUT(tagChip(fixture, tag), kLongWait);
        QCOMPARE(userTags(crate.key), QStringList{tag});
        QQuickItem *chip = tagChip(fixture, tag);
        scrollTo(fixture, chip);
        QVERIFY(fixture.waitForLayout());
        QVERIFY(fixture.waitForFrame());

        QQuickItem *label = fixture.item(chip, QStringLiteral("tagChipLabel"));
        QQuickItem *remove = fixture.item(chip, QStringLiteral("removeTagButton"));
        QVERIFY(label && remove && remove->isVisible());
        const QRectF chipRect = sceneRect(chip);
        const QRectF flow = sceneRect(fixture.item(QStringLiteral("tagFlow")));
        // Cut exactly when the whole text and the "×" would not fit.
        const bool cut = label->implicitWidth() + 24 > flow.width();
        QCOMPARE(label->property("truncated").toBool(), cut);
        QVERIFY(cut || length < 100);
        const QRectF view = sceneRect(fixture.item(QStringLiteral("inspectorScroll")));
        QVERIFY2(inside(flow, chipRect), qPrintable(QStringLiteral("chip %1..%2, flow %3..%4")
                                                        .arg(chipRect.left()).arg(chipRect.right())
                                                        .arg(flow.left()).arg(flow.right())));
        QVERIFY(inside(sceneRect(fixture.item(QStringLiteral("inspector"))), chipRect));
        QVERIFY(inside(chipRect, sceneRect(remove)));
        QVERIFY(inside(view, sceneRect(remove)));
        QVERIFY(inside(chipRect, sceneRect(label)));
        QVERIFY(sceneRect(label).right() <= sceneRect(remove).left() + 1);

        // Hovering the text shows it (its beginning, for a long one) and
        // where it came from, inside the window.
        QObject *tip = fixture.object(chip, QStringLiteral("tagChipToolTip"));
        QTest::mouseMove(fixture.window(), fixture.windowPoint(label, QPointF(20, label->height() / 2)));
        QTRY_VERIFY(tip->property("opened").toBool());
        const QString tipText = tip->property("text").toString();
        if (cut) {
            QVERIFY2(tipText.startsWith(tag.left(300)), qPrintable(tipText));
            QVERIFY(tipText.endsWith(QStringLiteral("\nAdded by user")));
            QVERIFY(tipText.size() <= 300 + 1 + 14);
        } else {
            QCOMPARE(tipText, QStringLiteral("Added by user"));
        }
        QQuickItem *tipBox = tip->property("contentItem").value<QQuickItem *>();
        QVERIFY(fixture.waitForFrame());
        QVERIFY(inside(QRectF(QPointF(0, 0), QSizeF(fixture.window()->size())), sceneRect(tipBox)));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-long-tag-%1-%2x%3-inspector%4")
                                            .arg(length).arg(windowSize.width())
                                            .arg(windowSize.height()).arg(inspectorWidth))
                     .isEmpty());

        fixture.click(remove);
        QTRY_VERIFY_WITH_TIMEOUT(userTags(crate.key).isEmpty(), kLongWait);
        QTRY_VERIFY(!tagChip(fixture, tag));
    }

    // A library holding a user tag of 10 MB (an older version kept tags of
    // any length; another program may write one): selecting its asset lays
    // out no more than the bounded text, the window answers the next click,
    // the tag is not suggested, and its chip's "×" takes the stored tag off.
    void hugeStoredTagKeepsTheWindowAnswering()
    {
        // Reading and indexing 10 MB is the library's start's own cost: it
        // is waited for here, generously, not in the fixture's time.
        MainWindowFixture::Options options;
        options.waitForLibrary = false;
        MainWindowFixture fixture(options);
        QString word(10 * 1024 * 1024, Qt::Uninitialized);
        for (qsizetype i = 0; i < word.size(); ++i)
            word[i] = QChar(u'a' + char16_t(i * 7 % 26));
        fixture.setBeforeController([&fixture, &word] {
            const AssetSummary crate = assetNamed(fixture, QStringLiteral("crate"));
            Database database(AppController::databasePath());
            if (crate.id <= 0 || !database.open())
                return false;
            QSqlQuery query(QSqlDatabase::database(database.connectionName(), false));
            query.prepare(QStringLiteral("INSERT INTO tags(id,normalized_name,display_name) VALUES(900,?,?)"));
            query.addBindValue(word);
            query.addBindValue(word);
            if (!query.exec())
                return false;
            query.prepare(QStringLiteral("INSERT INTO asset_tags(asset_key,tag_id,source) VALUES(?,900,'user')"));
            query.addBindValue(crate.key);
            return query.exec();
        });
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        AppController &controller = fixture.controller();
        QTRY_VERIFY_WITH_TIMEOUT(controller.bootstrapApplied(), 120000);
        QVERIFY(fixture.waitForIdle(120000));
        const AssetSummary crate = assetNamed(fixture, QStringLiteral("crate"));
        const AssetSummary brick = assetNamed(fixture, QStringLiteral("brick"));
        QCOMPARE(userTags(crate.key).size(), 1);

        QElapsedTimer answered;
        answered.start();
        QVERIFY(clickCard(fixture, QStringLiteral("crate"), crate.id));
        const qint64 selecting = answered.elapsed();
        qInfo("selecting the asset of the 10 MB tag took %lld ms", selecting);
        // What is laid out: no text in the window is longer than the bound,
        // and the chip holds the tag cut at the tag bound.
        QList<QQuickItem *> texts;
        collect(fixture.window()->contentItem(),
                [](QQuickItem *item) {
                    return item->metaObject()->indexOfProperty("text") >= 0
                           && item->property("text").metaType() == QMetaType::fromType<QString>();
                },
                &texts);
        QVERIFY(!texts.isEmpty());
        for (QQuickItem *text : texts)
            QVERIFY2(text->property("text").toString().size() <= ShownText::kMaxLength + 1,
                     qPrintable(text->objectName()));
        QQuickItem *chip = tagChip(fixture, [](const QString &name) { return name.size() > 1000; });
        QVERIFY(chip);
        QCOMPARE(chip->property("tagName").toString(), ShownText::boundedTag(word));
        QVERIFY(fixture.item(chip, QStringLiteral("tagChipLabel"))->property("truncated").toBool());
        // A bound for a loaded machine: laying the tag out whole took 30 s.
        QVERIFY2(selecting < 10000, qPrintable(QString::number(selecting)));

        // The next click is answered: another card, and back.
        answered.restart();
        QVERIFY(clickCard(fixture, QStringLiteral("brick"), brick.id));
        QVERIFY(clickCard(fixture, QStringLiteral("crate"), crate.id));
        QVERIFY2(answered.elapsed() < 10000, qPrintable(QString::number(answered.elapsed())));

        // Not offered again: it could not be given.
        QVERIFY(openField(fixture));
        for (const QString &suggestion :
             fixture.object(QStringLiteral("tagEditor"))->property("tagSuggestions").toStringList())
            QVERIFY(suggestion.size() <= EditLimits::kMaxTagLength);
        QTest::keyClick(fixture.window(), Qt::Key_Escape);

        chip = tagChip(fixture, [](const QString &name) { return name.size() > 1000; });
        scrollTo(fixture, chip);
        QVERIFY(fixture.waitForFrame());
        QVERIFY(inside(sceneRect(fixture.item(QStringLiteral("tagFlow"))), sceneRect(chip)));
        QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-huge-stored-tag")).isEmpty());
        fixture.click(fixture.item(chip, QStringLiteral("removeTagButton")));
        QTRY_VERIFY_WITH_TIMEOUT(userTags(crate.key).isEmpty(), kLongWait);
        QTRY_VERIFY(!tagChip(fixture, [](const QString &name) { return name.size() > 1000; }));
        QCOMPARE(controller.statusMessage(), QString());
    }

    // The over-long tag refused twice in a row is said twice, the second
    // time after the first has left the header, and its text stays in the
    // field to be shortened.
    void refusedTagIsSaidEachTimeAndKept()
    {
        MainWindowFixture fixture;
        QVERIFY2(fixture.start(), qPrintable(fixture.error()));
        const AssetSummary crate = assetNamed(fixture, QStringLiteral("crate"));
        QVERIFY(clickCard(fixture, QStringLiteral("crate"), crate.id));
        QQuickItem *input = fixture.item(QStringLiteral("tagInput"));
        QObject *editor = fixture.object(QStringLiteral("tagEditor"));
        QQuickItem *label = fixture.item(QStringLiteral("notificationLabel"));
        const QString tag = longTag(EditLimits::kMaxTagLength + 1);

        QVERIFY(openField(fixture));
        input->setProperty("text", tag); // pasted
        for (int time = 1; time <= 2; ++time) {
            QTest::keyClick(fixture.window(), Qt::Key_Return);
            QTRY_COMPARE(notification(fixture), refusal());
            QVERIFY(label->isVisible());
            QCOMPARE(label->property("text").toString(), refusal());
            QVERIFY(editor->property("editing").toBool());
            QCOMPARE(input->property("text").toString(), tag);
            QVERIFY(input->hasActiveFocus());
            QVERIFY(fixture.waitForFrame());
            QVERIFY(!fixture.saveScreenshot(QStringLiteral("inspector-tag-refused-%1").arg(time)).isEmpty());
            // The header lets it go after its reading time.
            QTRY_VERIFY_WITH_TIMEOUT(notification(fixture).isEmpty(), kLongWait);
        }
        QTRY_VERIFY(writesSettled(fixture));
        QCOMPARE(userTags(crate.key), QStringList());

        // Shortened by one character, it is taken.
        QTest::keyClick(fixture.window(), Qt::Key_End);
        QTest::keyClick(fixture.window(), Qt::Key_Backspace);
        QTest::keyClick(fixture.window(), Qt::Key_Return);
        QVERIFY(!editor->property("editing").toBool());
        QTRY_COMPARE_WITH_TIMEOUT(userTags(crate.key), QStringList{tag.left(EditLimits::kMaxTagLength).trimmed()},
                                  kLongWait);
    }
};

KOLVEX_MAIN_WINDOW_TEST_MAIN(TestInspectorTags)
#include "tst_inspectortags.moc"
