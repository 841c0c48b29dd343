#version 440

// Full-screen triangle from the vertex index; no vertex input.

layout(location = 0) out vec2 vTexCoord;

layout(std140, binding = 0) uniform PreviewReadabilityUniforms {
    mat4 clipSpaceCorrection;
    vec4 texelSize;
    vec4 edgeSettings;
    vec4 cavitySettings;
    vec4 ridgeSettings;
    vec4 backgroundCenter;
    vec4 backgroundEdge;
} ubuf;

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    int i = gl_VertexIndex;
    vec2 p = vec2(float((2 * i) & 2), float(i & 2));
    vTexCoord = vec2(p.x, 1.0 - p.y);
    gl_Position = ubuf.clipSpaceCorrection * vec4(2.0 * p - 1.0, 0.0, 1.0);
}
