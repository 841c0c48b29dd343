#version 440

// Readability composite: background gradient where nothing was drawn, and
// silhouettes, concave edges, part borders, cavities and ridges judged from
// the eight neighbours in the auxiliary target.

layout(location = 0) in vec2 vTexCoord;
layout(location = 0) out vec4 fragColor;

layout(std140, binding = 0) uniform PreviewReadabilityUniforms {
    mat4 clipSpaceCorrection;
    vec4 texelSize;
    vec4 edgeSettings;
    vec4 cavitySettings;
    vec4 ridgeSettings;
    vec4 backgroundCenter;
    vec4 backgroundEdge;
} ubuf;

layout(binding = 1) uniform sampler2D sceneColor;
layout(binding = 2) uniform sampler2D sceneAux;

vec3 octahedralDecode(vec2 encoded)
{
    vec2 f = encoded * 2.0 - 1.0;
    vec3 n = vec3(f.x, f.y, 1.0 - abs(f.x) - abs(f.y));
    if (n.z < 0.0)
        n.xy = (vec2(1.0) - abs(n.yx)) * sign(n.xy);
    return normalize(n);
}

void main()
{
    vec2 t = vTexCoord;
    vec4 colour = texture(sceneColor, t);
    if (colour.a <= 0.00001) {
        float d = length(2.0 * (t - 0.5));
        colour = vec4(mix(ubuf.backgroundCenter.rgb, ubuf.backgroundEdge.rgb, smoothstep(0.0, 1.0, d)), 1.0);
    }

    vec4 a = texture(sceneAux, t);
    if (a.z <= 0.00001) {
        fragColor = colour;
        return;
    }

    vec4 e = ubuf.edgeSettings;
    vec4 c = ubuf.cavitySettings;
    vec4 r = ubuf.ridgeSettings;
    vec3 n = octahedralDecode(a.xy);

    float silhouette = 0.0;
    float concave = 0.0;
    float partEdge = 0.0;
    float ridge = 0.0;
    int cavitySupport = 0;
    int ridgeSupport = 0;
    bool ridgeEligible = true;

    const vec2 offsets[8] = vec2[8](vec2(-1.0, -1.0), vec2(0.0, -1.0), vec2(1.0, -1.0),
                                    vec2(-1.0, 0.0), vec2(1.0, 0.0),
                                    vec2(-1.0, 1.0), vec2(0.0, 1.0), vec2(1.0, 1.0));
    for (int k = 0; k < 8; ++k) {
        vec4 b = texture(sceneAux, t + offsets[k] * ubuf.texelSize.xy);
        if (b.z <= 0.00001) {
            silhouette = 1.0;
            ridgeEligible = false;
            continue;
        }
        float delta = 1.0 - dot(n, octahedralDecode(b.xy));
        concave = max(concave, smoothstep(e.x, 3.0 * e.x, a.z - b.z) * smoothstep(e.y, 3.0 * e.y, delta));
        if (abs(b.w - a.w) > 0.001) {
            partEdge = 1.0;
            ridgeEligible = false;
            continue;
        }
        if (a.z > b.z + c.y && delta < 1.0 - c.z)
            cavitySupport += 1;
        float candidate = smoothstep(r.x, 3.0 * r.x, b.z - a.z) * smoothstep(r.y, 3.0 * r.y, delta);
        ridge = max(ridge, candidate);
        if (candidate > 0.0)
            ridgeSupport += 1;
    }

    float cavity = cavitySupport >= 6 ? 1.0 : 0.0;
    if (!(ridgeEligible && ridgeSupport >= 2))
        ridge = 0.0;

    float darken = silhouette * e.z + concave * e.w + partEdge * c.x;
    float factor = clamp(1.0 - darken - cavity * c.w, 0.0, 1.0);
    float bright = clamp(silhouette * e.z + ridge * r.z, 0.0, 1.0);
    fragColor = vec4(clamp(mix(colour.rgb * factor, vec3(1.0), bright), 0.0, 1.0), colour.a);
}
