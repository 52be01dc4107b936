-- Rows of the parameter view "prm_orders" (MariaDB: a backslash in a
-- literal is written doubled).
create table prm_tags (tagid integer primary key, tag varchar(100));
insert into prm_tags (tagid, tag) values
  (1, 'O''Neill'), (2, 'Back\\Slash'), (3, 'plain'), (4, 'BACK\\SLASH too');
