// In-page helpers for reading what Chromium drew, installed as an init
// script next to the fakes. Tests call them through page.evaluate, so the
// measuring code lives in one place and returns plain data.
export function pageProbe() {
  // The innermost element under `root` whose text contains `text`: the
  // element that actually draws a fixed text, whatever markup wraps it.
  const deepest = (root, text) => {
    const scope = typeof root === 'string' ? document.querySelector(root) : root;
    if (!scope || !scope.textContent.includes(text)) return null;
    let found = scope;
    for (;;) {
      const child = [...found.children].find((element) => element.textContent.includes(text));
      if (!child) return found;
      found = child;
    }
  };
  const element = (target) => (typeof target === 'string' ? document.querySelector(target) : target);
  const rect = (target) => {
    const box = element(target)?.getBoundingClientRect();
    return box ? { x: box.x, y: box.y, width: box.width, height: box.height } : null;
  };
  const style = (target, properties) => {
    const found = element(target);
    if (!found) return null;
    const computed = getComputedStyle(found);
    return Object.fromEntries(properties.map((name) => [name, computed.getPropertyValue(name).trim()]));
  };
  // Opacity as seen on screen: the product of the element's and its
  // ancestors' opacities.
  const opacity = (target) => {
    let value = 1;
    for (let node = element(target); node && node.nodeType === 1; node = node.parentElement) {
      value *= Number(getComputedStyle(node).opacity);
    }
    return value;
  };
  window.__probe = { deepest, element, rect, style, opacity };
}
