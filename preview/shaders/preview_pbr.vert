#version 440

// Physically based vertex stage shared by the thumbnail and viewport renderers.

layout(location = 0) in vec3 position;
layout(location = 1) in vec3 normal;
layout(location = 2) in vec2 uv;
layout(location = 3) in vec4 tangent;

layout(location = 0) out vec3 vNormal;
layout(location = 1) out vec3 vTangent;
layout(location = 2) out float vTangentSign;
layout(location = 3) out vec2 vUv;
layout(location = 4) out vec3 vWorldPosition;

layout(std140, binding = 0) uniform PreviewUniforms {
    mat4 mvp;
    mat4 model;
    mat4 normalMatrix;
    vec4 diffuseSh[9];
    vec4 baseColorFactor;
    vec4 roughnessMetallicAo;
    vec4 readabilityData;
} ubuf;

out gl_PerVertex { vec4 gl_Position; };

void main()
{
    gl_Position = ubuf.mvp * vec4(position, 1.0);
    vNormal = normalize(mat3(ubuf.normalMatrix) * normal);
    // Left unnormalised: a zero tangent must stay short so the fragment stage
    // can tell geometry without tangents.
    vTangent = mat3(ubuf.model) * tangent.xyz;
    vTangentSign = tangent.w;
    vUv = uv;
    vWorldPosition = (ubuf.model * vec4(position, 1.0)).xyz;
}
