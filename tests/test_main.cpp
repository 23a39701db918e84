#include <QCoreApplication>
#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char** argv)
{
    setlocale(LC_NUMERIC, "C");
    QCoreApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
