#pragma once

#include <QImage>
#include <QSize>
#include <QtGlobal>

#include <vector>

// Averages RGBA rows fed top to bottom into boxes of the output size, so a picture of any
// height costs one output image and one row of sums.
class PreviewBoxScaler
{
public:
    PreviewBoxScaler(int sourceWidth, int sourceHeight, const QSize &target)
        : m_sourceWidth(sourceWidth), m_sourceHeight(sourceHeight),
          m_image(target, QImage::Format_RGBA8888), m_column(size_t(sourceWidth)),
          m_columnCount(size_t(target.width()), 0), m_sums(size_t(target.width()) * 4, 0)
    {
        for (int x = 0; x < sourceWidth; ++x) {
            const int column = int(qint64(x) * target.width() / sourceWidth);
            m_column[size_t(x)] = column;
            ++m_columnCount[size_t(column)];
        }
        if (target.width() > 0 && sourceWidth % target.width() == 0)
            m_factor = sourceWidth / target.width();
    }

    bool isValid() const { return !m_image.isNull(); }

    // One source row of 8-bit texels: RGBA, or RGB (`channels` 3) read as opaque.
    void addRow(const uchar *texels, int channels = 4)
    {
        const int row = int(qint64(m_row) * m_image.height() / m_sourceHeight);
        if (row != m_outputRow)
            flush();
        m_outputRow = row;
        if (channels == 3)
            accumulate<3>(texels);
        else
            accumulate<4>(texels);
        ++m_rowsInBox;
        ++m_row;
    }

    int rowsAdded() const { return m_row; }

    QImage finish()
    {
        flush();
        return m_image;
    }

private:
    template<int Channels>
    void accumulate(const uchar *texels)
    {
        if (m_factor > 0) {
            // Whole boxes side by side (8K to 1024, say): no column table, and a box's
            // sum fits 32 bits for any side this decoder accepts.
            quint64 *sum = m_sums.data();
            for (int column = 0; column < m_image.width(); ++column, sum += 4) {
                quint32 r = 0, g = 0, b = 0, a = 0;
                for (int k = 0; k < m_factor; ++k, texels += Channels) {
                    r += texels[0];
                    g += texels[1];
                    b += texels[2];
                    a += Channels == 4 ? texels[Channels - 1] : 255;
                }
                sum[0] += r;
                sum[1] += g;
                sum[2] += b;
                sum[3] += a;
            }
            return;
        }
        for (int x = 0; x < m_sourceWidth; ++x, texels += Channels) {
            quint64 *sum = m_sums.data() + size_t(m_column[size_t(x)]) * 4;
            sum[0] += texels[0];
            sum[1] += texels[1];
            sum[2] += texels[2];
            sum[3] += Channels == 4 ? texels[Channels - 1] : 255;
        }
    }

    void flush()
    {
        if (m_rowsInBox == 0)
            return;
        uchar *out = m_image.scanLine(m_outputRow);
        for (int x = 0; x < m_image.width(); ++x) {
            const quint64 count = quint64(m_columnCount[size_t(x)]) * quint64(m_rowsInBox);
            for (int c = 0; c < 4; ++c) {
                quint64 &sum = m_sums[size_t(x) * 4 + size_t(c)];
                out[x * 4 + c] = count ? uchar((sum + count / 2) / count) : 0;
                sum = 0;
            }
        }
        m_rowsInBox = 0;
    }

    int m_sourceWidth;
    int m_sourceHeight;
    QImage m_image;
    std::vector<int> m_column;
    std::vector<int> m_columnCount;
    std::vector<quint64> m_sums;
    int m_row = 0;
    int m_outputRow = 0;
    int m_rowsInBox = 0;
    int m_factor = 0;
};
