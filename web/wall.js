// The wall page follows the wall: every event from wall/events carries the whole wall, which
// replaces the lines in place.
'use strict';
(function () {
  const main = document.getElementById('wall');
  const changed = document.getElementById('changed');
  function show(wall) {
    const rows = main.querySelectorAll('.line');
    wall.lines.forEach((text, i) => {
      if (rows[i]) rows[i].textContent = text;
    });
    main.style.color = wall.colour;
    main.style.width = Math.max(wall.width, 1) + 'ch';
    main.classList.toggle('centred', wall.centred);
    changed.textContent = wall.changed || 'none yet';
  }
  const events = new EventSource(new URL('wall/events', location.href));
  events.addEventListener('wall', (event) => show(JSON.parse(event.data)));
})();
