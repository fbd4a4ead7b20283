#!/usr/bin/env bash
# Writes the fuzzer's seed corpus: small SVG files that reach the size rules, the root-element
# scan, the engine's features and its failures.
#   fuzz/make-seeds.sh DIR
set -euo pipefail

if [ $# -ne 1 ]; then
    echo "usage: $0 DIR" >&2
    exit 2
fi
dir=$1
mkdir -p "$dir"
rm -f "$dir"/*.svg "$dir"/*.svgz "$dir"/*.bin

ns='xmlns="http://www.w3.org/2000/svg"'
xlink='xmlns:xlink="http://www.w3.org/1999/xlink"'
body='<rect x="2" y="2" width="12" height="8" fill="#c33"/><circle cx="20" cy="12" r="6" fill="blue"/>'

# seed NAME: the text on standard input
seed() { cat > "$dir/$1"; }

# root NAME ATTRIBUTES [CONTENT]: one root element with the attributes given and a small picture
root() { printf '<svg %s %s>%s</svg>\n' "$ns" "$2" "${3:-$body}" > "$dir/$1"; }

# Sizes: units, relative sizes, missing sides and numbers at the edges of a float.
root size-px.svg 'width="64px" height="48px"'
root size-unitless.svg 'width="32" height="24"'
root size-mm.svg 'width="20mm" height="10mm"'
root size-cm-in.svg 'width="2cm" height="0.5in"'
root size-pt-pc.svg 'width="36pt" height="3pc"'
root size-em-ex.svg 'width="4em" height="3ex"'
root size-percent.svg 'width="100%" height="50%" viewBox="0 0 40 30"'
root size-none.svg ''
root size-width-only.svg 'width="40"'
root size-height-only.svg 'height="40"'
root size-zero.svg 'width="0" height="0"'
root size-zero-width.svg 'width="0" height="30" viewBox="0 0 40 30"'
root size-negative.svg 'width="-20" height="-10"'
root size-negative-one.svg 'width="-1" height="-1"'
root size-fraction.svg 'width="0.5" height="0.5"'
root size-fraction-box.svg 'width="100.7" height="50.9"'
root size-exponent.svg 'width="1e2" height="5E1"'
root size-huge.svg 'width="1e39" height="1e39"'
root size-tiny.svg 'width="1e-40" height="1e-40"'
root size-nan.svg 'width="nan" height="inf"'
root size-device-limit.svg 'width="16385" height="1"'
root size-device-edge.svg 'width="16384" height="2"'
root size-float-max.svg 'width="3.4028234e38" height="1"'
root size-thin.svg 'width="0.5" height="1000"'
root size-odd-rows.svg 'width="5" height="3"'
root size-wide.svg 'width="5000" height="3"'
root size-tall.svg 'width="3" height="3000"'
root size-box-edge.svg 'width="3999" height="1999"'
root size-spaces.svg 'width=" 30 " height="	20px	"'
root size-bad-unit.svg 'width="30furlongs" height="20"'
root size-plus-sign.svg 'width="+30" height="+.5e1"'
root size-entity.svg 'width="&#51;0" height="2&#x30;"'
root size-duplicate.svg 'width="10" width="20" height="10"'
root size-single-quotes.svg "width='48' height='32'"

# viewBox forms.
root viewbox-spaces.svg 'viewBox="0 0 40 30"'
root viewbox-commas.svg 'viewBox="0,0,40,30"'
root viewbox-mixed.svg 'viewBox=" -10, -5 40	30 "'
root viewbox-origin.svg 'viewBox="100 100 20 20"'
root viewbox-zero.svg 'viewBox="0 0 0 0"'
root viewbox-negative.svg 'viewBox="0 0 -40 30"'
root viewbox-short.svg 'viewBox="0 0 40"'
root viewbox-long.svg 'viewBox="0 0 40 30 10"'
root viewbox-junk.svg 'viewBox="a b c d"'
root viewbox-exponent.svg 'viewBox="0 0 4e1 3e+1"'
root viewbox-with-size.svg 'width="80" height="60" viewBox="0 0 40 30" preserveAspectRatio="xMinYMax slice"'
root viewbox-aspect-none.svg 'width="80" height="20" viewBox="0 0 40 30" preserveAspectRatio="none"'
root viewbox-huge.svg 'viewBox="0 0 1e30 1e30"'
root viewbox-wide.svg 'viewBox="0 0 6000 4"'
root viewbox-both-negative.svg 'viewBox="0 0 -2 -1"'

# Encodings and the bytes before the root.
printf '\xEF\xBB\xBF<svg %s width="20" height="20">%s</svg>\n' "$ns" "$body" > "$dir/bom-utf8.svg"
printf '<svg %s width="20" height="20">%s</svg>\n' "$ns" "$body" | iconv -f UTF-8 -t UTF-16 > "$dir/bom-utf16.svg"
printf '<?xml version="1.0" encoding="ISO-8859-1"?>\n<svg %s width="20" height="20"><text y="10">\xE9t\xE9</text></svg>\n' "$ns" > "$dir/latin1.svg"
printf '<?xml version="1.0" encoding="UTF-8" standalone="no"?>\n<!-- a comment -->\n<?pi data?>\n<svg %s width="20" height="20">%s</svg>\n' "$ns" "$body" > "$dir/prolog.svg"
printf '<svg %s width="20" height="20"><text y="12">nul\0byte</text></svg>\n' "$ns" > "$dir/nul-byte.bin"
printf '<svg %s width="20" height="20"><text y="12">\xC3\x28 \xF0\x9F\x98\x80</text></svg>\n' "$ns" > "$dir/utf8-broken.svg"
seed doctype-entities.svg <<EOF
<?xml version="1.0"?>
<!DOCTYPE svg PUBLIC "-//W3C//DTD SVG 1.1//EN" "http://www.w3.org/Graphics/SVG/1.1/DTD/svg11.dtd" [
  <!ENTITY w "48">
  <!ENTITY shape '<rect width="10" height="10" fill="green"/>'>
]>
<svg $ns width="&w;" height="32">&shape;</svg>
EOF
seed prefixed-root.svg <<EOF
<s:svg xmlns:s="http://www.w3.org/2000/svg" width="30" height="20"><s:rect width="10" height="10"/></s:svg>
EOF
seed no-namespace.svg <<EOF
<svg width="30" height="20"><rect width="10" height="10"/></svg>
EOF
seed not-svg-root.svg <<EOF
<html xmlns="http://www.w3.org/1999/xhtml"><body><svg $ns width="10" height="10"/></body></html>
EOF

# Compressed.
root plain-for-gzip.svg 'width="40" height="30"'
gzip -9 -n -c "$dir/plain-for-gzip.svg" > "$dir/compressed.svgz"
head -c 40 "$dir/compressed.svgz" > "$dir/compressed-cut.svgz"
printf '\x1f\x8b\x08\x00garbage' > "$dir/gzip-header-only.bin"

# Text.
seed text.svg <<EOF
<svg $ns width="120" height="40"><text x="4" y="20" font-family="sans-serif" font-size="14" font-weight="bold">Hello <tspan fill="red" dy="4">world</tspan></text><text x="4" y="36" writing-mode="tb" letter-spacing="2" text-anchor="middle" xml:space="preserve">  spaced  </text></svg>
EOF
seed text-path.svg <<EOF
<svg $ns $xlink width="100" height="60"><defs><path id="p" d="M10 50 Q 50 0 90 50"/></defs><text font-size="10"><textPath xlink:href="#p" startOffset="10%">along a curve</textPath></text></svg>
EOF
seed text-rtl.svg <<EOF
<svg $ns width="100" height="30"><text x="90" y="20" direction="rtl" unicode-bidi="bidi-override" font-size="12">שלום عالم</text></svg>
EOF

# Paint servers.
seed gradient-linear.svg <<EOF
<svg $ns width="60" height="40"><defs><linearGradient id="g" x1="0" y1="0" x2="1" y2="1" spreadMethod="reflect" gradientTransform="rotate(30)"><stop offset="0" stop-color="red"/><stop offset="50%" stop-color="yellow" stop-opacity="0.5"/><stop offset="1" stop-color="blue"/></linearGradient></defs><rect width="60" height="40" fill="url(#g)"/></svg>
EOF
seed gradient-radial.svg <<EOF
<svg $ns $xlink width="60" height="40"><defs><radialGradient id="a" cx="50%" cy="50%" r="50%" fx="20%" fy="30%" gradientUnits="objectBoundingBox"><stop offset="0" stop-color="#fff"/><stop offset="1" stop-color="#000"/></radialGradient><radialGradient id="b" xlink:href="#a" spreadMethod="repeat" r="10%"/></defs><circle cx="30" cy="20" r="18" fill="url(#b) green"/></svg>
EOF
seed pattern.svg <<EOF
<svg $ns width="60" height="40"><defs><pattern id="p" width="8" height="8" patternUnits="userSpaceOnUse" patternTransform="skewX(20)"><circle cx="4" cy="4" r="3" fill="purple"/></pattern></defs><rect width="60" height="40" fill="url(#p)" stroke="url(#missing)"/></svg>
EOF

# Filters.
seed filter-blur.svg <<EOF
<svg $ns width="60" height="40"><defs><filter id="f" x="-10%" y="-10%" width="120%" height="120%"><feGaussianBlur in="SourceGraphic" stdDeviation="3"/></filter></defs><rect x="10" y="10" width="40" height="20" fill="teal" filter="url(#f)"/></svg>
EOF
seed filter-chain.svg <<EOF
<svg $ns width="60" height="40"><defs><filter id="f" filterUnits="userSpaceOnUse" primitiveUnits="objectBoundingBox"><feTurbulence type="fractalNoise" baseFrequency="0.05" numOctaves="3" result="t"/><feColorMatrix in="t" type="hueRotate" values="90"/><feOffset dx="2" dy="2" result="o"/><feComposite in="SourceGraphic" in2="o" operator="arithmetic" k1="0.5" k2="0.5"/><feMorphology operator="dilate" radius="1"/><feMerge><feMergeNode in="o"/><feMergeNode in="SourceGraphic"/></feMerge></filter></defs><circle cx="30" cy="20" r="15" fill="orange" filter="url(#f)"/></svg>
EOF
seed filter-lighting.svg <<EOF
<svg $ns width="60" height="40"><defs><filter id="f"><feDiffuseLighting surfaceScale="2" lighting-color="white"><feDistantLight azimuth="45" elevation="30"/></feDiffuseLighting><feSpecularLighting specularExponent="20"><fePointLight x="30" y="10" z="20"/></feSpecularLighting><feConvolveMatrix order="3" kernelMatrix="0 -1 0 -1 5 -1 0 -1 0"/><feDisplacementMap scale="10" in2="SourceAlpha"/><feComponentTransfer><feFuncR type="table" tableValues="0 1"/><feFuncG type="gamma" amplitude="2" exponent="0.5"/></feComponentTransfer><feTile/><feFlood flood-color="red" flood-opacity="0.3"/><feDropShadow dx="1" dy="1" stdDeviation="1"/></filter></defs><rect width="60" height="40" fill="gray" filter="url(#f)"/></svg>
EOF
seed filter-css.svg <<EOF
<svg $ns width="60" height="40"><rect width="30" height="20" fill="red" style="filter: blur(2px) drop-shadow(1px 1px 2px black) hue-rotate(45deg)"/></svg>
EOF

# use, symbol, nesting and references.
seed use-symbol.svg <<EOF
<svg $ns $xlink width="60" height="40"><defs><symbol id="s" viewBox="0 0 10 10" preserveAspectRatio="xMidYMid meet"><circle cx="5" cy="5" r="4"/></symbol><g id="g"><use xlink:href="#s" width="10" height="10"/></g></defs><use href="#g" x="5" y="5" transform="scale(2)"/><use xlink:href="#g" x="30"/><use xlink:href="#nothing"/></svg>
EOF
seed use-cycle.svg <<EOF
<svg $ns $xlink width="20" height="20"><g id="a"><use xlink:href="#b"/></g><g id="b"><use xlink:href="#a"/></g><use xlink:href="#a"/></svg>
EOF
seed use-fanout.svg <<EOF
<svg $ns $xlink width="20" height="20"><defs><rect id="r" width="1" height="1"/><g id="a"><use xlink:href="#r"/><use xlink:href="#r"/><use xlink:href="#r"/></g><g id="b"><use xlink:href="#a"/><use xlink:href="#a"/><use xlink:href="#a"/></g><g id="c"><use xlink:href="#b"/><use xlink:href="#b"/><use xlink:href="#b"/></g></defs><use xlink:href="#c"/><use xlink:href="#c"/></svg>
EOF
seed nested-svg.svg <<EOF
<svg $ns width="80" height="60" viewBox="0 0 80 60"><svg x="10" y="10" width="40" height="30" viewBox="0 0 10 10" overflow="visible"><rect width="10" height="10" fill="navy"/><svg width="50%" height="50%"><circle cx="50%" cy="50%" r="25%" fill="gold"/></svg></svg></svg>
EOF
seed clip-mask-marker.svg <<EOF
<svg $ns width="60" height="40"><defs><clipPath id="c" clipPathUnits="objectBoundingBox"><circle cx="0.5" cy="0.5" r="0.4"/></clipPath><mask id="m" maskUnits="userSpaceOnUse" x="0" y="0" width="60" height="40"><rect width="60" height="40" fill="white" opacity="0.5"/></mask><marker id="k" markerWidth="4" markerHeight="4" refX="2" refY="2" orient="auto-start-reverse"><circle cx="2" cy="2" r="2"/></marker></defs><rect width="60" height="40" fill="red" clip-path="url(#c)" mask="url(#m)"/><polyline points="5,35 20,5 40,35 55,5" fill="none" stroke="black" marker-start="url(#k)" marker-mid="url(#k)" marker-end="url(#k)"/></svg>
EOF
seed shapes-paths.svg <<EOF
<svg $ns width="60" height="40"><path d="M1,1 L10 10 H20 V5 C25 0 30 10 35 5 S45 0 50 5 Q55 10 58 5 T59 1 A5 5 30 1 0 40 30 Z m2-2 l.5.5e1 z" stroke="green" stroke-width="1.5" stroke-dasharray="2 1" stroke-linecap="round" stroke-linejoin="bevel" fill-rule="evenodd"/><ellipse cx="30" cy="30" rx="10" ry="5" transform="matrix(1 0.2 0.3 1 0 0) rotate(10 30 30) translate(-2)"/><line x1="0" y1="40" x2="60" y2="0" stroke="black" vector-effect="non-scaling-stroke"/><polygon points="1 1 2" /></svg>
EOF
seed image-data-url.svg <<EOF
<svg $ns $xlink width="20" height="20"><image width="10" height="10" xlink:href="data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg=="/><image x="10" width="10" height="10" href="data:image/svg+xml;utf8,&lt;svg xmlns='http://www.w3.org/2000/svg' width='4' height='4'&gt;&lt;rect width='4' height='4'/&gt;&lt;/svg&gt;"/></svg>
EOF
seed image-external.svg <<EOF
<svg $ns $xlink width="20" height="20"><image width="10" height="10" xlink:href="file:///etc/passwd"/><image width="10" height="10" href="picture.png"/><use href="other.svg#a"/></svg>
EOF
seed switch-a.svg <<EOF
<svg $ns $xlink width="40" height="20"><switch><rect requiredFeatures="http://www.w3.org/TR/SVG11/feature#Shape" systemLanguage="en" width="10" height="10"/><circle r="5"/></switch><a xlink:href="#x"><rect x="20" width="10" height="10" opacity="0.5" fill-opacity=".3" visibility="hidden" display="inline"/></a></svg>
EOF

# Style sheets.
seed style-sheet.svg <<EOF
<svg $ns width="60" height="40"><style type="text/css"><![CDATA[
  @import url("other.css");
  rect { fill: #09f !important; stroke: rgb(10%, 20%, 30%); stroke-width: calc(1px + 1px) }
  .a, #b > circle:first-child, g rect + rect { fill: hsl(120, 50%, 50%); opacity: 0.8 }
  circle:not(.a)[r="5"] { fill: currentColor; color: rgba(255, 0, 0, .5) }
  @media screen and (min-width: 10px) { rect { fill: green } }
  * { font: italic small-caps 700 12px/1.5 serif }
]]></style><g id="b"><circle class="a" cx="10" cy="10" r="5"/></g><rect x="20" width="10" height="10" style="fill:none;stroke:red;;bogus"/></svg>
EOF
seed style-broken.svg <<EOF
<svg $ns width="20" height="20"><style>rect { fill: red; } } { @media { { :: ;; }</style><rect width="10" height="10" style="fill: url(#; stroke: 3"/></svg>
EOF

# Animation and other elements the renderer only partly knows.
seed animate.svg <<EOF
<svg $ns width="20" height="20"><rect width="10" height="10"><animate attributeName="x" from="0" to="10" dur="1s" repeatCount="indefinite"/><set attributeName="fill" to="red"/></rect><foreignObject width="10" height="10"><div xmlns="http://www.w3.org/1999/xhtml">x</div></foreignObject><unknown-element foo="bar"/></svg>
EOF

# Broken XML.
seed broken-unclosed.svg <<EOF
<svg $ns width="20" height="20"><g><rect width="10" height="10">
EOF
seed broken-mismatched.svg <<EOF
<svg $ns width="20" height="20"><g></rect></svg>
EOF
seed broken-attribute.svg <<EOF
<svg $ns width="20 height=20><rect/></svg>
EOF
seed broken-entity.svg <<EOF
<svg $ns width="&undefined;" height="&#xFFFFFFFF;">&amp &lt;</svg>
EOF
seed broken-cdata.svg <<EOF
<svg $ns width="20" height="20"><![CDATA[ unterminated
EOF
seed broken-cut.svg <<EOF
<svg $ns width="2
EOF
seed broken-two-roots.svg <<EOF
<svg $ns width="20" height="20"/><svg $ns width="30" height="30"/>
EOF
seed broken-no-root.svg <<EOF
<?xml version="1.0"?>
<!-- nothing else -->
EOF
printf '' > "$dir/empty.bin"
printf '<' > "$dir/one-byte.bin"
printf '<svg' > "$dir/root-cut.bin"
printf 'not xml at all \x01\x02\x03' > "$dir/not-xml.bin"
{
    printf '<svg %s width="20" height="20">' "$ns"
    printf '<g>%.0s' $(seq 1 2000)
    printf '<rect width="5" height="5"/></svg>\n'
} > "$dir/deep-nesting.svg"

# Many root attributes and long values for the root scan.
{
    printf '<svg %s width="30" height="20"' "$ns"
    for i in $(seq 1 60); do printf ' data-a%d="%s"' "$i" "$(printf 'v%.0s' $(seq 1 20))"; done
    printf ' xml:lang="en" xmlns:foo="urn:foo" foo:bar="1"><rect width="5" height="5"/></svg>\n'
} > "$dir/many-attributes.svg"
