/*
 * Checks a flat list model that setFolders fills with pairs of id and path, and that derives each
 * folder's name from the last part of its path. Data goes in as a whole list, is announced by one
 * model reset, and is read back by row and role. Where a model tester is attached, it also checks
 * the model's general consistency as its signals arrive.
 */
#include "search/LibraryFolderModel.h"

#include <QAbstractItemModelTester>
#include <QSignalSpy>
#include <QTest>

using FolderList = QList<QPair<qint64, QString>>;

class TestLibraryFolderModel : public QObject
{
    Q_OBJECT

private slots:
    void rolesOfEachRow_data();
    void rolesOfEachRow();
    void roleNamesAreExactlyTheThreeRoles();
    void setFoldersIsOneResetAndKeepsOrder();
    void emptyListLeavesNoRows();
    void invalidIndexesAndRolesGiveNothing();
};

void TestLibraryFolderModel::rolesOfEachRow_data()
{
    QTest::addColumn<qint64>("id");
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("name");

    QTest::newRow("plain") << qint64(7) << QStringLiteral("/home/ana/Assets/Wood") << QStringLiteral("Wood");
    // The name is what follows the last separator, so a path that ends in one has an empty name.
    QTest::newRow("trailing separator") << qint64(8) << QStringLiteral("/home/ana/Assets/") << QString();
    QTest::newRow("root") << qint64(9) << QStringLiteral("/") << QString();
    QTest::newRow("large id") << qint64(1) << QStringLiteral("/x/y z") << QStringLiteral("y z");
    // The value needs 41 bits and would be lost in a 32-bit int. The cast comes before the shift
    // because an int cannot be shifted by 40.
    QTest::newRow("64-bit id") << (qint64(1) << 40) << QStringLiteral("/data/Ä") << QStringLiteral("Ä");
}

void TestLibraryFolderModel::rolesOfEachRow()
{
    QFETCH(qint64, id);
    QFETCH(QString, path);
    QFETCH(QString, name);

    LibraryFolderModel model;
    // Attached before setFolders so that it sees the reset.
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    model.setFolders({{id, path}});

    QCOMPARE(model.rowCount(), 1);
    const QModelIndex index = model.index(0, 0);
    // Roles are given as numbers here, so renumbering the enum breaks this test even if the model
    // stays consistent with itself.
    QCOMPARE(model.data(index, Qt::UserRole + 1).value<qint64>(), id);
    // value() would quietly convert an int, so the stored type is compared as well.
    QCOMPARE(model.data(index, Qt::UserRole + 1).metaType(), QMetaType::fromType<qint64>());
    QCOMPARE(model.data(index, Qt::UserRole + 2).toString(), name);
    QCOMPARE(model.data(index, Qt::UserRole + 3).toString(), path);
    QCOMPARE(model.data(index, Qt::DisplayRole).toString(), name);
}

void TestLibraryFolderModel::roleNamesAreExactlyTheThreeRoles()
{
    LibraryFolderModel model;
    // Qt::UserRole is 256, hence 257 to 259. Comparing the whole hash also fails if Qt's default
    // names, such as "display", are left in.
    const QHash<int, QByteArray> expected{
        {257, "folderId"},
        {258, "folderName"},
        {259, "folderPath"},
    };
    QCOMPARE(model.roleNames(), expected);
}

void TestLibraryFolderModel::setFoldersIsOneResetAndKeepsOrder()
{
    LibraryFolderModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);

    // Not sorted by the model: the database already orders them.
    const FolderList folders{{3, QStringLiteral("/b/Textures")}, {1, QStringLiteral("/a/Textures")},
                             {2, QStringLiteral("/c/Meshes")}};
    model.setFolders(folders);

    QCOMPARE(reset.count(), 1);
    // Row signals on top of a reset would make a view apply the change twice.
    QCOMPARE(inserted.count(), 0);
    QCOMPARE(model.rowCount(), 3);
    for (int row = 0; row < folders.size(); ++row) {
        const QModelIndex index = model.index(row, 0);
        QCOMPARE(model.data(index, LibraryFolderModel::FolderIdRole).value<qint64>(), folders.at(row).first);
        QCOMPARE(model.data(index, LibraryFolderModel::FolderPathRole).toString(), folders.at(row).second);
    }
    // Same last component, told apart by id and path.
    QCOMPARE(model.data(model.index(0, 0), LibraryFolderModel::FolderNameRole),
             model.data(model.index(1, 0), LibraryFolderModel::FolderNameRole));
}

void TestLibraryFolderModel::emptyListLeavesNoRows()
{
    LibraryFolderModel model;
    QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
    // Filled before the spies exist, so that only the reset caused by clearing is counted.
    model.setFolders({{1, QStringLiteral("/a")}, {2, QStringLiteral("/b")}});
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);

    model.setFolders({});

    QCOMPARE(reset.count(), 1);
    QCOMPARE(removed.count(), 0);
    QCOMPARE(model.rowCount(), 0);
}

void TestLibraryFolderModel::invalidIndexesAndRolesGiveNothing()
{
    LibraryFolderModel model;
    model.setFolders({{1, QStringLiteral("/a/b")}});
    const QModelIndex index = model.index(0, 0);

    QVERIFY(!model.data(QModelIndex(), LibraryFolderModel::FolderPathRole).isValid());
    // This role and UserRole + 4 lie directly below and above the three valid ones.
    QVERIFY(!model.data(index, Qt::UserRole).isValid());
    QVERIFY(!model.data(index, Qt::UserRole + 4).isValid());
    QVERIFY(!model.data(index, Qt::DecorationRole).isValid());
    QVERIFY(!model.index(1, 0).isValid());
    // A row has no children; a list model that ignored the parent would return 1 here.
    QCOMPARE(model.rowCount(index), 0);
}

QTEST_GUILESS_MAIN(TestLibraryFolderModel)
#include "tst_libraryfoldermodel.moc"
