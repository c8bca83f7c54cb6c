// The wall page follows the wall: every event from wall/events carries the whole wall, which
// replaces the lines and what is known of them (author, source, time) in place.
'use strict';
(function () {
  const main = document.getElementById('wall');
  const changed = document.getElementById('changed');
  function show(wall) {
    const rows = main.querySelectorAll('.line');
    const abouts = main.querySelectorAll('.about');
    wall.lines.forEach((text, i) => {
      if (rows[i]) rows[i].textContent = text;
      const about = wall.about && wall.about[i];
      if (!abouts[i]) return;
      abouts[i].textContent = about
        ? (about.author || '?') + (about.source ? ' @ ' + about.source : '') + ' ' +
          about.time.slice(0, 16).replace('T', ' ') + ' UTC'
        : '';
    });
    main.style.color = wall.colour;
    main.style.width = Math.max(wall.width, 1) + 'ch';
    main.classList.toggle('centred', wall.centred);
    changed.textContent = wall.changed || 'none yet';
  }
  const events = new EventSource(new URL('wall/events', location.href));
  events.addEventListener('wall', (event) => show(JSON.parse(event.data)));
})();
